// JSON of friend requests ("quor/friend/0"): the hello each side sends and
// the answer to a request.
#pragma once

#include <string>
#include <variant>

#include "core/device_cert.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::p2p::friending {

// Taken only when `account` is the certificate's and the certificate names
// the device at the other end and verifies.
struct Hello {
  std::string account;
  core::schema::DeviceCert device_cert;
  std::string username;
  std::string card_ticket;  // the sender's card document
  std::string dm_ticket;    // the sender's half of the conversation
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Accepted {
  Hello hello;  // the accepting device's own
  friend bool operator==(const Accepted&, const Accepted&) = default;
};
struct Declined {
  friend bool operator==(const Declined&, const Declined&) = default;
};
using Response = std::variant<Accepted, Declined>;

}  // namespace quor::p2p::friending

namespace quor::formats::json {

template <>
struct Record<p2p::friending::Hello> {
  using T = p2p::friending::Hello;
  static constexpr std::string_view name = "Hello";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),
      required("deviceCert", &T::device_cert),
      required("username", &T::username),
      required("cardTicket", &T::card_ticket),
      required("dmTicket", &T::dm_ticket),
  };
};

template <>
struct Record<p2p::friending::Accepted> {
  using T = p2p::friending::Accepted;
  static constexpr std::string_view name = "Response::Accepted";
  static constexpr auto fields = std::tuple{required("hello", &T::hello)};
};

template <>
struct Record<p2p::friending::Declined> {
  static constexpr std::string_view name = "Response::Declined";
  static constexpr std::tuple<> fields{};
};

template <>
struct Tagged<p2p::friending::Response> {
  static constexpr std::string_view name = "Response", tag = "t";
  static constexpr auto variants = json::names("accepted", "declined");
};

}  // namespace quor::formats::json
