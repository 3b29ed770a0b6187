// JSON records: how a plain struct, enumeration or choice of structs is
// described once, beside its type, and read or written by one generic reader
// and writer. The struct itself stays in core/ and knows nothing of JSON.
//
// A record (fields in declaration order; the name is used in errors as
// "struct Sent"):
//
//   template <>
//   struct json::Record<p2p::delivery::Sent> {
//     using T = p2p::delivery::Sent;
//     static constexpr std::string_view name = "Sent";
//     static constexpr auto fields = std::tuple{
//         json::required("namespaceId", &T::namespace_id),
//         json::required("sentMs", &T::sent_ms),
//         json::optional("note", &T::note),              // std::optional, left out when none
//         json::nullable("editedAt", &T::edited_at),     // std::optional, written as null
//         json::defaulted("files", &T::files),           // always written, {} / [] / 0 / "" when missing
//         json::when_not_default("sealed", &T::sealed),  // written only when not the default
//         json::when_not_default("role", &T::role, Role::member),  // explicit default
//     };
//   };
//
// An enumeration without data (enumerators 0..N-1 in the order of the names;
// `fallback` and `accepts_index` are optional):
//
//   template <>
//   struct json::Enum<core::MemberRole> {
//     static constexpr auto names = json::names("owner", "admin", "member");
//     static constexpr core::MemberRole fallback = core::MemberRole::member;
//     static constexpr bool accepts_index = false;  // buffered numbers 0..N-1
//   };
//
// An internally tagged choice: a std::variant of records, each alternative
// described as a Record (an alternative without fields has
// `static constexpr std::tuple<> fields{}`), names in alternative order:
//
//   template <>
//   struct json::Tagged<p2p::voice::Control> {  // std::variant<Hello, State, ...>
//     static constexpr std::string_view name = "Control", tag = "t";
//     static constexpr auto variants = json::names("hello", "state", "removed", "moved");
//   };
//
// An adjacently tagged choice ({"kind": ..., "payload": ...}, either order):
//
//   template <>
//   struct json::Adjacent<core::standard::Event> {
//     static constexpr std::string_view name = "Event", tag = "kind", content = "payload";
//     static constexpr std::array<json::AdjacentVariant, 3> variants{{
//         {"server", json::VariantForm::record},        // Record<Server>, object or array
//         {"serverDeleted", json::VariantForm::unit},   // Record name "Event::ServerDeleted"
//         {"channelDeleted", json::VariantForm::fields} // object only
//     }};
//     static constexpr bool accepts_index = true;  // optional: a buffered tag 0..N-1
//   };
//
// A record field may also be `json::flatten(&Frame::event)`: the keys no other
// field claims are held and read as that member (a record or a tagged choice),
// which writes its keys among the record's own.
//
// Lists (std::vector), ordered sets (std::set), maps from text (std::map is
// written in key order, std::unordered_map in its own), tuples, std::optional,
// nested records and `json::Value` (any JSON, kept as it is) need no
// declaration; other types specialise json::Codec (see codec.h).
//
// Reading and writing:
//
//   Result<Sent> s = json::read<Sent>(text);        // object or array form
//   Result<Args> a = json::from_value<Args>(value);  // command arguments
//   std::string compact = json::write(sent);
//   std::string pretty = json::write_pretty(settings);
//   json::Value v = json::to_value(record);          // keys in byte order
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/bytes.h"
#include "core/result.h"
#include "formats/json/codec.h"
#include "formats/json/errors.h"
#include "formats/json/reader.h"
#include "formats/json/text_reader.h"
#include "formats/json/tree_reader.h"
#include "formats/json/value.h"
#include "formats/json/writer.h"

namespace quor::formats::json {

// ---- Descriptions, specialised beside each type ----------------------------

template <class T>
struct Record {};
template <class E>
struct Enum {};
template <class V>
struct Tagged {};
template <class V>
struct Adjacent {};

// The presence rules of a record field.
enum class Presence : std::uint8_t {
  required,          // always written; missing fails
  optional,          // written when set; missing or null is none
  nullable,          // always written, null when none; missing or null is none
  defaulted,         // always written; missing takes the default
  when_not_default,  // written when not the default; missing takes it
  flatten,           // the record's other keys, read as this member
};

// Marks a default that is the member type's value-initialised value.
struct ValueInit {};

template <class T, class M, class D = ValueInit>
struct Field {
  using Owner = T;
  using Member = M;

  std::string_view key;
  M T::*member;
  Presence presence;
  D default_value{};

  M make_default() const {
    if constexpr (std::is_same_v<D, ValueInit>) {
      return M{};
    } else if constexpr (std::is_invocable_r_v<M, const D&>) {
      return std::invoke(default_value);
    } else {
      return M(default_value);
    }
  }
  constexpr bool has_default() const {
    return presence == Presence::defaulted || presence == Presence::when_not_default;
  }
};

namespace internal {
template <class M>
inline constexpr bool is_optional = false;
template <class M>
inline constexpr bool is_optional<std::optional<M>> = true;
}  // namespace internal

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  static_assert(internal::is_optional<M>, "an optional field is a std::optional");
  return {key, member, Presence::optional};
}
template <class T, class M>
constexpr Field<T, M> nullable(std::string_view key, M T::*member) {
  static_assert(internal::is_optional<M>, "a nullable field is a std::optional");
  return {key, member, Presence::nullable};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::defaulted};
}
// `value` converts to the member type, or is a function returning it.
template <class T, class M, class D>
constexpr Field<T, M, D> defaulted(std::string_view key, M T::*member, D value) {
  return {key, member, Presence::defaulted, value};
}
template <class T, class M>
constexpr Field<T, M> when_not_default(std::string_view key, M T::*member) {
  return {key, member, Presence::when_not_default};
}
template <class T, class M, class D>
constexpr Field<T, M, D> when_not_default(std::string_view key, M T::*member, D value) {
  return {key, member, Presence::when_not_default, value};
}
template <class T, class M>
constexpr Field<T, M> flatten(M T::*member) {
  return {"", member, Presence::flatten};
}

// names("a", "b") is a std::array<std::string_view, 2>.
template <class... S>
constexpr std::array<std::string_view, sizeof...(S)> names(S... s) {
  return {std::string_view(s)...};
}

// How an adjacently tagged alternative carries its content.
enum class VariantForm : std::uint8_t {
  record,  // a record: object or array form
  fields,  // named fields: object form only ("struct variant Name")
  unit,    // no content: absent or null ("unit variant Name")
};

struct AdjacentVariant {
  std::string_view name;
  VariantForm form;
};

// ---- The generic codecs --------------------------------------------------

namespace internal {

template <class T>
concept DescribedRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires { Enum<T>::names; };
template <class T>
concept DescribedTagged = requires {
  Tagged<T>::tag;
  Tagged<T>::variants;
};
template <class T>
concept DescribedAdjacent = requires {
  Adjacent<T>::tag;
  Adjacent<T>::content;
  Adjacent<T>::variants;
};

// Reads the name of an enumeration value (a string, or an object with that
// one key and a null value) and gives its position among `names`.
Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names,
                                 std::optional<std::size_t> fallback, bool accepts_index);

inline std::string struct_name(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + std::string(name);
}

template <class T>
struct RecordCodec {
  using D = Record<T>;
  using Fields = std::remove_cvref_t<decltype(D::fields)>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;

  using ReadFn = Status (*)(Reader&, T&);
  using DefaultFn = bool (*)(T&);

  template <std::size_t I>
  static constexpr const auto& field() {
    return std::get<I>(D::fields);
  }

  static constexpr std::array<std::string_view, N> keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{
        (field<I>().presence == Presence::flatten ? std::string_view() : field<I>().key)...};
  }(std::make_index_sequence<N>{});

  static constexpr bool has_flatten = []<std::size_t... I>(std::index_sequence<I...>) {
    return ((field<I>().presence == Presence::flatten) || ... || false);
  }(std::make_index_sequence<N>{});

  template <std::size_t I>
  static Status read_at(Reader& r, T& out) {
    using M = typename std::remove_cvref_t<decltype(field<I>())>::Member;
    return Codec<M>::read(r, out.*(field<I>().member));
  }
  static constexpr std::array<ReadFn, N> readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ReadFn, N>{&read_at<I>...};
  }(std::make_index_sequence<N>{});

  // Sets the default of a field that has one; false when it has none.
  template <std::size_t I>
  static bool default_at(T& out) {
    constexpr const auto& f = field<I>();
    if constexpr (f.has_default()) {
      out.*(f.member) = f.make_default();
      return true;
    } else {
      return false;
    }
  }
  static constexpr std::array<DefaultFn, N> defaulters = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<DefaultFn, N>{&default_at<I>...};
  }(std::make_index_sequence<N>{});

  static int find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key && field_is_keyed(i)) return static_cast<int>(i);
    }
    return -1;
  }
  static constexpr bool field_is_keyed(std::size_t i) {
    if constexpr (has_flatten) {
      constexpr auto flags = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool, N>{(field<I>().presence != Presence::flatten)...};
      }(std::make_index_sequence<N>{});
      return flags[i];
    } else {
      return true;
    }
  }

  static Status read(Reader& r, T& out) {
    Kind kind = QUOR_TRY(r.peek());
    if (kind == Kind::object) return read_object(r, out);
    if (kind == Kind::array && !has_flatten) return read_array(r, out);
    return fail(r.invalid_type(struct_name("struct ", D::name)));
  }

  // After peek() gave an object.
  static Status read_object(Reader& r, T& out) {
    QUOR_TRY(r.begin_object());
    std::array<bool, N> seen{};
    Content held;
    if constexpr (has_flatten) held.v = Content::Object();
    while (auto key = QUOR_TRY(r.next_key())) {
      int i = find(*key);
      if (i < 0) {
        if constexpr (has_flatten) {
          std::string name(*key);
          Content value = QUOR_TRY(r.capture());
          std::get<Content::Object>(held.v).emplace_back(std::move(name), std::move(value));
        } else {
          QUOR_TRY(r.skip());
        }
        continue;
      }
      if (seen[static_cast<std::size_t>(i)]) return fail(r.key_error(duplicate_field_message(*key)));
      seen[static_cast<std::size_t>(i)] = true;
      QUOR_TRY(readers[static_cast<std::size_t>(i)](r, out));
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> Status {
      Status status = ok();
      // Stops at the first failure; a record without fields has nothing to do.
      (void)((status = absent<I>(r, out, seen[I], held)) && ...);
      return status;
    }(std::make_index_sequence<N>{});
  }

  // What a field not seen in the object form becomes, in declaration order.
  template <std::size_t I>
  static Status absent(Reader& r, T& out, bool seen, const Content& held) {
    constexpr const auto& f = field<I>();
    if constexpr (f.presence == Presence::flatten) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      TreeReader<Content> rest(held, true, &r);
      return Codec<M>::read(rest, out.*(f.member));
    } else {
      if (seen) return ok();
      if constexpr (f.presence == Presence::required) {
        return fail(r.error(missing_field_message(f.key)));
      } else if constexpr (f.presence == Presence::optional || f.presence == Presence::nullable) {
        (out.*(f.member)).reset();
      } else {
        out.*(f.member) = f.make_default();
      }
      return ok();
    }
  }

  // After peek() gave an array: the fields' values in declaration order.
  // `prefix` names the record in errors ("struct variant " for the
  // alternative of a tagged choice).
  static Status read_array(Reader& r, T& out, std::string_view prefix = "struct ") {
    QUOR_TRY(r.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      if (!QUOR_TRY(r.next_element())) {
        // Fields with defaults are filled in; the first one without is
        // the position reported.
        for (std::size_t j = i; j < N; ++j) {
          if (!defaulters[j](out)) {
            return fail(r.error(invalid_length_message(
                j, struct_name(prefix, D::name) + " with " + count_of_elements(N))));
          }
        }
        return ok();
      }
      QUOR_TRY(readers[i](r, out));
    }
    if (QUOR_TRY(r.next_element())) return fail(r.too_many_elements(N));
    return ok();
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  static void write_members(Writer& w, const T& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write_field<I>(w, v), ...);
    }(std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static void write_field(Writer& w, const T& v) {
    constexpr const auto& f = field<I>();
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    const M& m = v.*(f.member);
    if constexpr (f.presence == Presence::flatten) {
      Codec<M>::write_members(w, m);
      return;
    } else if constexpr (f.presence == Presence::optional) {
      if (!m) return;
    } else if constexpr (f.presence == Presence::when_not_default) {
      if (m == f.make_default()) return;
    }
    w.key(f.key);
    Codec<M>::write(w, m);
  }
};

template <class V>
struct TaggedCodec;

template <class... Alts>
struct TaggedCodec<std::variant<Alts...>> {
  using V = std::variant<Alts...>;
  using D = Tagged<V>;
  static constexpr std::size_t N = sizeof...(Alts);
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(D::variants)>> == N,
                "one name per alternative");

  template <std::size_t I>
  static Status read_alternative(Reader& r, V& out) {
    using A = std::variant_alternative_t<I, V>;
    A value{};
    QUOR_TRY(RecordCodec<A>::read_object(r, value));
    out.template emplace<I>(std::move(value));
    return ok();
  }

  // The array form: the tag first, then the alternative's fields in order.
  template <std::size_t I>
  static Status read_alternative_array(Reader& r, V& out) {
    using A = std::variant_alternative_t<I, V>;
    A value{};
    QUOR_TRY(RecordCodec<A>::read_array(r, value, "struct variant "));
    out.template emplace<I>(std::move(value));
    return ok();
  }

  // The position of the tag's name among the alternatives.
  static Result<std::size_t> find_variant(Reader& r, const Content& tag_value) {
    TreeReader<Content> tag_reader(tag_value, true, &r);
    if (tag_value.kind() != Kind::string) return fail(tag_reader.invalid_type("variant identifier"));
    const std::string& name = std::get<std::string>(tag_value.v);
    for (std::size_t i = 0; i < N; ++i) {
      if (D::variants[i] == name) return i;
    }
    return fail(tag_reader.error(unknown_variant_message(name, D::variants)));
  }

  static Status read_array(Reader& r, V& out) {
    Content all = QUOR_TRY(r.capture());
    auto& items = std::get<Content::Array>(all.v);
    if (items.empty()) return fail(r.error(missing_field_message(D::tag)));
    std::size_t index = QUOR_TRY(find_variant(r, items.front()));
    Content rest;
    rest.v = Content::Array(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Status (*)(Reader&, V&), N>{&read_alternative_array<I>...};
    }(std::make_index_sequence<N>{});
    TreeReader<Content> fields(rest, true, &r);
    return readers[index](fields, out);
  }

  static Status read(Reader& r, V& out) {
    Kind kind = QUOR_TRY(r.peek());
    if (kind == Kind::array) return read_array(r, out);
    if (kind != Kind::object) {
      return fail(r.invalid_type(struct_name("internally tagged enum ", D::name)));
    }
    Content all = QUOR_TRY(r.capture());
    auto& members = std::get<Content::Object>(all.v);
    auto tag = members.end();
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->first != D::tag) continue;
      if (tag != members.end()) return fail(r.error(duplicate_field_message(D::tag)));
      tag = it;
    }
    if (tag == members.end()) return fail(r.error(missing_field_message(D::tag)));
    Content tag_value = std::move(tag->second);
    members.erase(tag);
    std::size_t index = QUOR_TRY(find_variant(r, tag_value));

    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Status (*)(Reader&, V&), N>{&read_alternative<I>...};
    }(std::make_index_sequence<N>{});
    TreeReader<Content> fields(all, true, &r);
    return readers[index](fields, out);
  }

  static void write_members(Writer& w, const V& v) {
    w.key(D::tag);
    w.string(D::variants[v.index()]);
    std::visit([&](const auto& alt) { RecordCodec<std::remove_cvref_t<decltype(alt)>>::write_members(w, alt); }, v);
  }

  static void write(Writer& w, const V& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

template <class V>
struct AdjacentCodec;

template <class... Alts>
struct AdjacentCodec<std::variant<Alts...>> {
  using V = std::variant<Alts...>;
  using D = Adjacent<V>;
  static constexpr std::size_t N = sizeof...(Alts);
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(D::variants)>> == N,
                "one variant per alternative");

  static constexpr std::array<std::string_view, N> variant_names = [] {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = D::variants[i].name;
    return out;
  }();

  // Reads the content of alternative I from its buffered value.
  template <std::size_t I>
  static Status read_content(Reader& r, V& out) {
    using A = std::variant_alternative_t<I, V>;
    A value{};
    constexpr VariantForm form = D::variants[I].form;
    Kind kind = QUOR_TRY(r.peek());
    if constexpr (form == VariantForm::unit) {
      if (kind != Kind::null) return fail(r.invalid_type(struct_name("unit variant ", Record<A>::name)));
      QUOR_TRY(r.null());
    } else if constexpr (form == VariantForm::fields) {
      if (kind != Kind::object) return fail(r.invalid_type(struct_name("struct variant ", Record<A>::name)));
      QUOR_TRY(RecordCodec<A>::read_object(r, value));
    } else {
      QUOR_TRY(Codec<A>::read(r, value));
    }
    out.template emplace<I>(std::move(value));
    return ok();
  }

  static Status read(Reader& r, V& out) {
    if (QUOR_TRY(r.peek()) != Kind::object) {
      return fail(r.invalid_type(struct_name("adjacently tagged enum ", D::name)));
    }
    Content all = QUOR_TRY(r.capture());
    // The tag and content entries in their order; everything else is ignored.
    struct Entry {
      bool is_tag;
      const Content* value;
    };
    std::vector<Entry> entries;
    for (const auto& [key, value] : std::get<Content::Object>(all.v)) {
      if (key == D::tag) entries.push_back({true, &value});
      else if (key == D::content) entries.push_back({false, &value});
    }
    auto duplicate = [&](const Entry& e) {
      return fail(r.error(duplicate_field_message(e.is_tag ? D::tag : D::content)));
    };
    if (entries.empty()) return fail(r.error(missing_field_message(D::tag)));

    std::size_t tag_at = 0;
    std::size_t content_at = 1;
    if (!entries[0].is_tag) {
      if (entries.size() == 1) return fail(r.error(missing_field_message(D::tag)));
      if (!entries[1].is_tag) return duplicate(entries[1]);
      tag_at = 1;
      content_at = 0;
    }

    TreeReader<Content> tag_reader(*entries[tag_at].value, true, &r);
    bool accepts_index = false;
    if constexpr (requires { D::accepts_index; }) accepts_index = D::accepts_index;
    std::size_t index = QUOR_TRY(read_variant(tag_reader, variant_names, std::nullopt, accepts_index));
    // A leading tag is read before the entry after it is looked at, so an
    // unknown first tag is reported ahead of a second one.
    if (tag_at == 0 && entries.size() > 1 && entries[1].is_tag) return duplicate(entries[1]);

    if (entries.size() == 1) {
      if (D::variants[index].form != VariantForm::unit) return fail(r.error(missing_field_message(D::content)));
      Content none;
      TreeReader<Content> empty(none, true, &r);
      return content_readers[index](empty, out);
    }
    TreeReader<Content> content(*entries[content_at].value, true, &r);
    QUOR_TRY(content_readers[index](content, out));
    if (entries.size() > 2) return duplicate(entries[2]);
    return ok();
  }

  // Alternative `index`'s content, by its form; index < N.
  static constexpr std::array<Status (*)(Reader&, V&), N> content_readers =
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Status (*)(Reader&, V&), N>{&read_content<I>...};
      }(std::make_index_sequence<N>{});

  static void write_members(Writer& w, const V& v) {
    w.key(D::tag);
    w.string(D::variants[v.index()].name);
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if (D::variants[v.index()].form == VariantForm::unit) return;
          w.key(D::content);
          Codec<A>::write(w, alt);
        },
        v);
  }

  static void write(Writer& w, const V& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

}  // namespace internal

// For hand-written enumeration codecs (older names read as a current value):
// the position of the name read among `names`, by the rules of unit enums.
using internal::read_variant;

template <internal::DescribedRecord T>
struct Codec<T> : internal::RecordCodec<T> {};

template <internal::DescribedTagged V>
struct Codec<V> : internal::TaggedCodec<V> {};

template <internal::DescribedAdjacent V>
struct Codec<V> : internal::AdjacentCodec<V> {};

template <internal::DescribedEnum E>
struct Codec<E> {
  static constexpr const auto& names = Enum<E>::names;

  static Status read(Reader& r, E& out) {
    std::optional<std::size_t> fallback;
    if constexpr (requires { Enum<E>::fallback; }) fallback = static_cast<std::size_t>(Enum<E>::fallback);
    bool accepts_index = false;
    if constexpr (requires { Enum<E>::accepts_index; }) accepts_index = Enum<E>::accepts_index;
    std::size_t index = QUOR_TRY(internal::read_variant(r, names, fallback, accepts_index));
    out = static_cast<E>(index);
    return ok();
  }

  static void write(Writer& w, E v) {
    auto index = static_cast<std::size_t>(v);
    w.string(index < names.size() ? names[index] : std::string_view());
  }
};

// ---- Reading and writing ---------------------------------------------------

// Reads one value from JSON text (white space around it allowed).
template <class T>
Result<T> read(std::string_view text) {
  TextReader r(text);
  T out{};
  QUOR_TRY(Codec<T>::read(r, out));
  QUOR_TRY(r.finish());
  return out;
}

template <class T>
Result<T> read(ByteView bytes) {
  return read<T>(as_chars(bytes));
}

// Reads from an already parsed value; errors have no position.
template <class T>
Result<T> from_value(const Value& value) {
  TreeReader<Value> r(value, false);
  T out{};
  QUOR_TRY(Codec<T>::read(r, out));
  return out;
}

// Reads from content buffered earlier, under the buffered rules.
template <class T>
Result<T> from_content(const Content& content) {
  TreeReader<Content> r(content, true);
  T out{};
  QUOR_TRY(Codec<T>::read(r, out));
  return out;
}

// Reads alternative `index` of an adjacently tagged choice from its buffered
// content (null for an alternative without content), as if the tag had named it.
template <internal::DescribedAdjacent V>
Result<V> alternative_from_content(std::size_t index, const Content& content) {
  using Codec = internal::AdjacentCodec<V>;
  if (index >= Codec::N) return fail("no alternative " + std::to_string(index) + " in " + std::string(Adjacent<V>::name));
  TreeReader<Content> r(content, true);
  V out;
  QUOR_TRY(Codec::content_readers[index](r, out));
  return out;
}

// The compact form. Writing cannot fail.
template <class T>
std::string write(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  return std::move(w).take();
}

// The pretty form (settings.json, standard.json, backup files).
template <class T>
std::string write_pretty(const T& value) {
  Writer w(Style::pretty);
  Codec<T>::write(w, value);
  return std::move(w).take();
}

// The value a record builds: every object's keys in ascending byte order.
template <class T>
Value to_value(const T& value) {
  Value out;
  std::string text = write(value);
  TextReader r(text);
  (void)Codec<Value>::read(r, out);  // our own compact text always reads
  return out;
}

}  // namespace quor::formats::json
