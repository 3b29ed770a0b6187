// The registry's answers: a public name's address, a published server's
// invite, a short code's sealed invite, and its refusals.
#pragma once

#include <optional>
#include <string>

#include "formats/json/record.h"

namespace quor::registry {

// No url: the name belongs to a server joined with an invite.
struct NameRecord {
  std::optional<std::string> url;

  friend bool operator==(const NameRecord&, const NameRecord&) = default;
};

struct FoundServer {
  std::string invite;  // an invite ticket

  friend bool operator==(const FoundServer&, const FoundServer&) = default;
};

struct Sealed {
  std::string sealed;  // opened with the short code's key

  friend bool operator==(const Sealed&, const Sealed&) = default;
};

// The body of an unsuccessful answer.
struct Refusal {
  std::string error;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace quor::registry

namespace quor::formats::json {

template <>
struct Record<registry::NameRecord> {
  using T = registry::NameRecord;
  static constexpr std::string_view name = "NameRecord";
  static constexpr auto fields = std::tuple{optional("url", &T::url)};
};

template <>
struct Record<registry::FoundServer> {
  using T = registry::FoundServer;
  static constexpr std::string_view name = "FoundServer";
  static constexpr auto fields = std::tuple{required("invite", &T::invite)};
};

template <>
struct Record<registry::Sealed> {
  using T = registry::Sealed;
  static constexpr std::string_view name = "Sealed";
  static constexpr auto fields = std::tuple{required("sealed", &T::sealed)};
};

template <>
struct Record<registry::Refusal> {
  using T = registry::Refusal;
  static constexpr std::string_view name = "Refusal";
  static constexpr auto fields = std::tuple{required("error", &T::error)};
};

}  // namespace quor::formats::json
