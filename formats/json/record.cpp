/*
 * Turns a reader's next value into a position in a list of names. The value may be a string, a
 * one-key object or, from a buffered source when the caller accepts it, a number. Errors are made
 * through the reader, so they carry its position where it has one.
 */
#include "formats/json/record.h"

namespace quor::formats::json::internal {

namespace {
constexpr std::string_view kSingleKey = "map with a single key";
}

Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names,
                                 std::optional<std::size_t> fallback, bool accepts_index) {
  auto lookup = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    if (fallback) return *fallback;
    return fail(r.error(unknown_variant_message(name, names)));
  };

  switch (QUOR_TRY(r.peek())) {
    case Kind::string:
      return lookup(QUOR_TRY(r.string("a string")));
    case Kind::object: {
      // {"name": null}: the count is checked before the name, the name
      // before the value.
      QUOR_TRY(r.begin_object());
      auto key = QUOR_TRY(r.next_key());
      if (!key) return fail(r.error(invalid_value_message("map", kSingleKey)));
      // Copied because the key view is valid only until capture() reads the value.
      std::string name(*key);
      Content value = QUOR_TRY(r.capture());
      // {"x": 1, "a": null} fails here for its second key, even if x is an unknown name.
      if (QUOR_TRY(r.next_key())) return fail(r.error(invalid_value_message("map", kSingleKey)));
      std::size_t index = QUOR_TRY(lookup(name));
      // A unit's content may be absent, null or an empty object.
      const bool empty = value.kind() == Kind::object && std::get<Content::Object>(value.v).empty();
      if (value.kind() != Kind::null && !empty) {
        // r has already moved past the value, so the captured copy is what the error describes.
        TreeReader<Content> inner(value, r.buffered(), &r);
        return fail(inner.invalid_type("unit"));
      }
      return index;
    }
    case Kind::number:
      if (r.buffered() && accepts_index) {
        Number n = QUOR_TRY(r.number("variant identifier"));
        // With 3 names, 2 gives index 2, while 3 gives the fallback or, without one, the range
        // error below; a negative number fails even with a fallback.
        if (n.kind == Number::Kind::unsigned_int && n.u < names.size()) return static_cast<std::size_t>(n.u);
        if (n.kind == Number::Kind::unsigned_int && fallback) return *fallback;
        if (n.kind == Number::Kind::floating) {
          return fail(r.error(invalid_type_message(describe(n), "variant identifier")));
        }
        return fail(r.error(invalid_value_message(
            describe(n), "variant index 0 <= i < " + std::to_string(names.size()))));
      }
      [[fallthrough]];
    default:
      return fail(r.invalid_type(r.buffered() ? "string or map" : "variant identifier"));
  }
}

}  // namespace quor::formats::json::internal
