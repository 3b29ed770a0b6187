// Table tests of record readers: texts that must be refused with an exact
// error, texts that must be written back exactly, and texts that must read
// to the same value.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "formats/json/record.h"

namespace quor::formats::json::testing {

// The whole error text, position included; "(read)" when `r` holds a value.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(read)") : r.error().message();
}

// The whole error text of reading a T from `text`; "(read)" when it reads.
template <class T>
std::string error_of(std::string_view text) {
  return error_of(read<T>(text));
}

// The error text without its " at line L column C"; "(read)" when `r` holds
// a value.
template <class T>
std::string error_text(const Result<T>& r) {
  std::string message = error_of(r);
  if (auto at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
  return message;
}

struct Refused {
  std::string_view text;
  std::string_view error;  // exactly, without the position
};

struct WrittenBack {
  std::string_view text;
  std::string_view written;  // the compact text of what `text` read as
};

struct Same {
  std::string_view text;
  std::string_view other;  // reads to a value equal to what `text` reads to
};

template <class T>
void expect_refused(std::span<const Refused> cases) {
  for (const Refused& c : cases) EXPECT_EQ(error_text(read<T>(c.text)), c.error) << c.text;
}

template <class T>
void expect_written_back(std::span<const WrittenBack> cases) {
  for (const WrittenBack& c : cases) {
    auto value = read<T>(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message();
    EXPECT_EQ(write(*value), c.written) << c.text;
  }
}

template <class T>
void expect_same(std::span<const Same> cases) {
  for (const Same& c : cases) {
    auto a = read<T>(c.text);
    auto b = read<T>(c.other);
    ASSERT_TRUE(a) << c.text << ": " << a.error().message();
    ASSERT_TRUE(b) << c.other << ": " << b.error().message();
    EXPECT_TRUE(*a == *b) << c.text << " differs from " << c.other;
  }
}

}  // namespace quor::formats::json::testing
