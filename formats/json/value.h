// JSON values held in memory. `Value` is the generic value of interface
// command arguments and of records built as values: its objects keep one
// entry per key, in ascending byte order, which is also the order it is
// written in; they hold their members in one flat vector, looked up by
// binary search, as objects are read far more often than changed. Its
// strings are `ValueString`s: those of a parsed document share blocks, and
// `as_string()` answers a view of one, valid while the value holds it.
// `Content` is a value buffered while reading a tagged record:
// its objects keep every entry in arrival order, duplicates included, so the
// record rules (duplicate fields, key order not mattering) still apply to it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "formats/json/number.h"
#include "formats/json/value_string.h"

namespace quor::formats::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

class Value;
struct ValueMember;
namespace internal {
template <class R>
class ValueBuilder;
}  // a key and its value, defined once Value is

// The members of an object value, sorted by key, one per key. Its members
// that touch them are defined below ValueMember, which is not yet complete
// here.
class ValueObject {
 public:
  using value_type = ValueMember;
  using const_iterator = std::vector<ValueMember>::const_iterator;
  using iterator = std::vector<ValueMember>::iterator;

  ValueObject();
  ~ValueObject();
  ValueObject(const ValueObject&);
  ValueObject(ValueObject&&) noexcept;
  ValueObject& operator=(const ValueObject&);
  ValueObject& operator=(ValueObject&&) noexcept;
  // A key given twice keeps its last value.
  ValueObject(std::initializer_list<ValueMember> members);
  // Takes `members` (in any order) as its own: a key given twice keeps its
  // last value.
  static ValueObject from_members(std::vector<ValueMember>&& members);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  void insert_or_assign(std::string key, Value value);

  friend bool operator==(const ValueObject& a, const ValueObject& b);

 private:
  std::vector<ValueMember> members_;
};

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = ValueObject;
  using Member = ValueMember;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I n) {
    if constexpr (std::is_signed_v<I>) {
      v_ = Number::of(static_cast<std::int64_t>(n));
    } else {
      v_ = Number::of(static_cast<std::uint64_t>(n));
    }
  }
  Value(double d) : v_(Number::of(d)) {}
  Value(Number n) : v_(n) {}
  Value(const std::string& s) : v_(ValueString(s)) {}
  Value(std::string_view s) : v_(ValueString(s)) {}
  Value(const char* s) : v_(ValueString(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  // Accessors; each requires the matching kind().
  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  std::string_view as_string() const { return std::get<ValueString>(v_).view(); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The member `key` of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

  // Same alternative order as Kind.
  using Storage = std::variant<std::monostate, bool, Number, ValueString, Array, Object>;
  const Storage& storage() const { return v_; }

 private:
  // Builds values in place as it reads them.
  template <class R>
  friend class internal::ValueBuilder;

  Storage v_;
};

struct ValueMember {
  std::string first;
  Value second;
  friend bool operator==(const ValueMember& a, const ValueMember& b) = default;
};

inline ValueObject::ValueObject() = default;
inline ValueObject::~ValueObject() = default;
inline ValueObject::ValueObject(const ValueObject&) = default;
inline ValueObject::ValueObject(ValueObject&&) noexcept = default;
inline ValueObject& ValueObject::operator=(const ValueObject&) = default;
inline ValueObject& ValueObject::operator=(ValueObject&&) noexcept = default;
inline std::size_t ValueObject::size() const { return members_.size(); }
inline bool ValueObject::empty() const { return members_.empty(); }
inline ValueObject::const_iterator ValueObject::begin() const { return members_.begin(); }
inline ValueObject::const_iterator ValueObject::end() const { return members_.end(); }
inline ValueObject::iterator ValueObject::begin() { return members_.begin(); }
inline ValueObject::iterator ValueObject::end() { return members_.end(); }

struct Content {
  struct Member;  // a key and its value (not std::pair, which cannot wait for Content)
  using Array = std::vector<Content>;
  using Object = std::vector<Member>;
  using Storage = std::variant<std::monostate, bool, Number, std::string, Array, Object>;

  Kind kind() const { return static_cast<Kind>(v.index()); }
  const Storage& storage() const { return v; }
  friend bool operator==(const Content& a, const Content& b);

  Storage v;
};

struct Content::Member {
  Member(std::string k, Content c) : first(std::move(k)), second(std::move(c)) {}
  friend bool operator==(const Member& a, const Member& b) = default;

  std::string first;
  Content second;
};

// Parses one JSON text into a Value (a key given twice keeps its last value).
Result<Value> parse(std::string_view text);

// The compact text of a value, keys in byte order.
std::string to_text(const Value& value);

}  // namespace quor::formats::json
