// The pull interface every codec reads through. Two sources implement it:
// JSON text being parsed (positions in errors) and a value tree held in
// memory (a Value, or Content buffered for a tagged record).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/json/number.h"
#include "formats/json/value.h"

namespace quor::formats::json {

class Reader {
 public:
  virtual ~Reader() = default;

  // The kind of the next value, without consuming it.
  virtual Result<Kind> peek() = 0;

  // Each of these consumes the next value. The typed ones fail with an
  // invalid-type error naming `expected` when the value is of another kind.
  virtual Status null() = 0;
  virtual Result<bool> boolean(std::string_view expected) = 0;
  virtual Result<Number> number(std::string_view expected) = 0;
  // The view stays valid until the next call on this reader.
  virtual Result<std::string_view> string(std::string_view expected) = 0;

  // After peek() gave array: enter it; then next_element() tells whether
  // another element follows (and leaves the array when none does).
  virtual Status begin_array() = 0;
  virtual Result<bool> next_element() = 0;

  // After peek() gave object: enter it; then next_key() gives each key in
  // turn (its value is next) and nothing once the object has ended. The key
  // view stays valid until the value is read.
  virtual Status begin_object() = 0;
  virtual Result<std::optional<std::string_view>> next_key() = 0;

  // Consumes the next value, which must still be well-formed.
  virtual Status skip() = 0;
  // Consumes the next value into a buffered copy.
  virtual Result<Content> capture() = 0;

  // "invalid type: {found}, expected {expected}", the next value described
  // (and consumed when it is a scalar).
  virtual Error invalid_type(std::string_view expected) = 0;
  // An array holds an element beyond the `expected` count its reader takes.
  virtual Error too_many_elements(std::size_t expected) = 0;
  // An error at the current position, when the source has positions.
  virtual Error error(std::string message) = 0;
  // An error about the key next_key() gave last (a duplicate field): at its
  // colon, past any white space after the key, when the source has positions.
  virtual Error key_error(std::string message) { return error(std::move(message)); }
  // " at line L column C" for the current position, or "" without one;
  // errors about content buffered from here carry it.
  virtual std::string position_suffix() const = 0;

  // True when reading a buffered Content: a few rules differ there.
  virtual bool buffered() const = 0;
};

}  // namespace quor::formats::json
