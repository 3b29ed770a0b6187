// How each C++ type reads from a Reader and writes to a Writer: booleans,
// integers, floats, texts, optionals, lists, sets, maps, tuples and the
// generic values. Records and enumerations described in record.h get theirs
// there; a type with its own JSON form specialises Codec itself:
//
//   template <> struct json::Codec<core::ServerId>
//       : json::TextCodec<core::ServerId, &core::ServerId::text, &core::ServerId::parse> {};
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "formats/json/errors.h"
#include "formats/json/reader.h"
#include "formats/json/value.h"
#include "formats/json/writer.h"

namespace quor::formats::json {

// Codec<T> has `static Status read(Reader&, T&)` and
// `static void write(Writer&, const T&)`.
template <class T>
struct Codec;

template <class T>
concept Encodable = requires(Reader& r, Writer& w, T& t, const T& c) {
  { Codec<T>::read(r, t) } -> std::same_as<Status>;
  Codec<T>::write(w, c);
};

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& out) {
    out = QUOR_TRY(r.boolean("a boolean"));
    return ok();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
  requires std::integral<I> && (!std::same_as<I, bool>)
struct Codec<I> {
  static constexpr std::string_view name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }

  static Status read(Reader& r, I& out) {
    Number n = QUOR_TRY(r.number(name()));
    using L = std::numeric_limits<I>;
    switch (n.kind) {
      case Number::Kind::floating:
        return fail(r.error(invalid_type_message(describe(n), name())));
      case Number::Kind::unsigned_int:
        if (n.u > static_cast<std::uint64_t>(L::max()))
          return fail(r.error(invalid_value_message(describe(n), name())));
        out = static_cast<I>(n.u);
        return ok();
      case Number::Kind::negative_int:
        if constexpr (std::is_unsigned_v<I>) {
          return fail(r.error(invalid_value_message(describe(n), name())));
        } else {
          if (n.i < static_cast<std::int64_t>(L::min()))
            return fail(r.error(invalid_value_message(describe(n), name())));
          out = static_cast<I>(n.i);
          return ok();
        }
    }
    return ok();
  }

  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.number(static_cast<std::int64_t>(v));
    } else {
      w.number(static_cast<std::uint64_t>(v));
    }
  }
};

template <std::floating_point F>
struct Codec<F> {
  static Status read(Reader& r, F& out) {
    Number n = QUOR_TRY(r.number(sizeof(F) == 4 ? "f32" : "f64"));
    out = static_cast<F>(n.as_double());
    return ok();
  }
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4) {
      w.number(static_cast<float>(v));
    } else {
      w.number(static_cast<double>(v));
    }
  }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& out) {
    out.assign(QUOR_TRY(r.string("a string")));
    return ok();
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// null is no value.
template <class T>
struct Codec<std::optional<T>> {
  static Status read(Reader& r, std::optional<T>& out) {
    if (QUOR_TRY(r.peek()) == Kind::null) {
      out.reset();
      return r.null();
    }
    if (!out) out.emplace();
    return Codec<T>::read(r, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

namespace internal {

// Reads each element of an array through `each(reader)`.
template <class Each>
Status read_sequence(Reader& r, Each&& each) {
  if (QUOR_TRY(r.peek()) != Kind::array) return fail(r.invalid_type("a sequence"));
  QUOR_TRY(r.begin_array());
  while (QUOR_TRY(r.next_element())) QUOR_TRY(each(r));
  return ok();
}

// Reads each member of an object through `each(key, reader)`; the key is a
// copy, since reading the value may reuse the reader's buffers.
template <class Each>
Status read_map(Reader& r, Each&& each) {
  if (QUOR_TRY(r.peek()) != Kind::object) return fail(r.invalid_type("a map"));
  QUOR_TRY(r.begin_object());
  while (auto key = QUOR_TRY(r.next_key())) QUOR_TRY(each(std::string(*key), r));
  return ok();
}

template <class Range>
void write_sequence(Writer& w, const Range& items) {
  w.begin_array();
  for (const auto& item : items) Codec<std::remove_cvref_t<decltype(item)>>::write(w, item);
  w.end_array();
}

template <class Range>
void write_map(Writer& w, const Range& members) {
  w.begin_object();
  for (const auto& [k, v] : members) {
    w.key(k);
    Codec<std::remove_cvref_t<decltype(v)>>::write(w, v);
  }
  w.end_object();
}

}  // namespace internal

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Status read(Reader& r, std::vector<T, A>& out) {
    out.clear();
    return internal::read_sequence(r, [&](Reader& in) { return Codec<T>::read(in, out.emplace_back()); });
  }
  static void write(Writer& w, const std::vector<T, A>& v) { internal::write_sequence(w, v); }
};

// An ordered set: written in ascending order, repeated members collapse.
template <class T, class C, class A>
struct Codec<std::set<T, C, A>> {
  static Status read(Reader& r, std::set<T, C, A>& out) {
    out.clear();
    return internal::read_sequence(r, [&](Reader& in) -> Status {
      T item{};
      QUOR_TRY(Codec<T>::read(in, item));
      out.insert(std::move(item));
      return ok();
    });
  }
  static void write(Writer& w, const std::set<T, C, A>& v) { internal::write_sequence(w, v); }
};

// An ordered map from text: written in ascending key order; a key given
// twice keeps its last value.
template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> {
  static Status read(Reader& r, std::map<std::string, V, C, A>& out) {
    out.clear();
    return internal::read_map(r, [&](std::string key, Reader& in) -> Status {
      V value{};
      QUOR_TRY(Codec<V>::read(in, value));
      out.insert_or_assign(std::move(key), std::move(value));
      return ok();
    });
  }
  static void write(Writer& w, const std::map<std::string, V, C, A>& v) { internal::write_map(w, v); }
};

// An unordered map from text: written in the map's own order.
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>> {
  static Status read(Reader& r, std::unordered_map<std::string, V, H, E, A>& out) {
    out.clear();
    return internal::read_map(r, [&](std::string key, Reader& in) -> Status {
      V value{};
      QUOR_TRY(Codec<V>::read(in, value));
      out.insert_or_assign(std::move(key), std::move(value));
      return ok();
    });
  }
  static void write(Writer& w, const std::unordered_map<std::string, V, H, E, A>& v) {
    internal::write_map(w, v);
  }
};

// A tuple: an array of exactly its elements.
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static constexpr std::size_t N = sizeof...(Ts);

  static Status read(Reader& r, std::tuple<Ts...>& out) {
    if (QUOR_TRY(r.peek()) != Kind::array) return fail(r.invalid_type(expected()));
    QUOR_TRY(r.begin_array());
    Status status = ok();
    std::size_t found = 0;
    auto step = [&](auto& element) -> bool {
      auto more = r.next_element();
      if (!more) {
        status = fail(std::move(more).error());
        return false;
      }
      if (!*more) {
        status = fail(r.error(invalid_length_message(found, expected())));
        return false;
      }
      status = Codec<std::remove_cvref_t<decltype(element)>>::read(r, element);
      ++found;
      return status.has_value();
    };
    std::apply([&](auto&... elements) { (step(elements) && ...); }, out);
    if (!status) return status;
    if (QUOR_TRY(r.next_element())) return fail(r.too_many_elements(N));
    return ok();
  }

  static void write(Writer& w, const std::tuple<Ts...>& v) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::remove_cvref_t<decltype(e)>>::write(w, e), ...); }, v);
    w.end_array();
  }

  static std::string expected() { return "a tuple of size " + std::to_string(N); }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Status read(Reader& r, std::pair<A, B>& out) {
    using Pair = std::tuple<A, B>;
    Pair t;
    QUOR_TRY(Codec<Pair>::read(r, t));
    out = {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
    return ok();
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

// Any JSON value, kept as it is: the pass-through for values that keep
// another module's own JSON form.
template <>
struct Codec<Value> {
  static Status read(Reader& r, Value& out);
  static void write(Writer& w, const Value& v);
};

template <>
struct Codec<Content> {
  static Status read(Reader& r, Content& out);
  static void write(Writer& w, const Content& v);
};

// A type kept as a JSON string in its own text form. `Format` gives the text
// (a member function or a free function), `Parse` gives Result<T>; a parse
// failure keeps its own message.
template <class T, auto Format, auto Parse>
struct TextCodec {
  static Status read(Reader& r, T& out) {
    std::string_view text = QUOR_TRY(r.string("a string"));
    Result<T> parsed = std::invoke(Parse, text);
    if (!parsed) return fail(r.error(parsed.error().message()));
    out = std::move(*parsed);
    return ok();
  }
  static void write(Writer& w, const T& v) { w.string(std::invoke(Format, v)); }
};

}  // namespace quor::formats::json
