/*
 * Keeps object members sorted and unique, and carries values between trees and JSON text.
 * from_members() sets up the order once; find() and insert_or_assign() rely on it for their binary
 * search, and insert_or_assign() keeps it. The codecs read a Value through ValueBuilder and a
 * Content through the reader's capture(), and write either by switching on its kind, with
 * containers handed to shared sequence and map helpers.
 */
#include "formats/json/value.h"

#include <algorithm>
#include <cstdint>

#include "formats/json/codec.h"
#include "formats/json/value_builder.h"

namespace quor::formats::json {

ValueObject::ValueObject(std::initializer_list<ValueMember> members)
    : ValueObject(from_members(std::vector<ValueMember>(members))) {}

ValueObject ValueObject::from_members(std::vector<ValueMember>&& members) {
  ValueObject out;
  auto less = [](const ValueMember& a, const ValueMember& b) { return a.first < b.first; };
  // Most objects arrive sorted (every writer here sorts its keys): those
  // are taken as they are.
  auto out_of_order = [](const ValueMember& a, const ValueMember& b) { return !(a.first < b.first); };
  // Equal neighbours count as out of order too, so a list that passes is strictly ascending and
  // needs neither sorting nor the removal of duplicates.
  if (std::adjacent_find(members.begin(), members.end(), out_of_order) == members.end()) {
    out.members_ = std::move(members);
    return out;
  }
  // Small objects by insertion, larger ones by std::stable_sort: both
  // stable, so of equal keys the last read stays last.
  if (members.size() <= 32) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!less(members[i], members[i - 1])) continue;
      ValueMember moving = std::move(members[i]);
      std::size_t j = i;
      // The strict comparison stops at an equal key, so equal keys keep their arrival order.
      for (; j > 0 && less(moving, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), less);
  }
  // Closes the gaps in place, skipping an entry whose right neighbour has the same key. For a=1,
  // a=2, b=3 the first is skipped, a=2 moves to slot 0 and b=3 to slot 1; kept ends at 2 and the
  // erase drops the leftover third.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    // Moving a member onto itself could lose its contents.
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  out.members_ = std::move(members);
  return out;
}

ValueObject::const_iterator ValueObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const ValueMember& m, std::string_view k) { return m.first < k; });
  // The search lands on the first key not below the wanted one, which may be a greater one: "b"
  // among a and c lands on c.
  return it != members_.end() && it->first == key ? it : members_.end();
}

void ValueObject::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const ValueMember& m, std::string_view k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    // Inserting at the found place keeps the order, at the cost of shifting the members after it;
    // pointers got from Value::find() may no longer hold.
    members_.insert(it, ValueMember{std::move(key), std::move(value)});
  }
}

bool operator==(const ValueObject& a, const ValueObject& b) { return a.members_ == b.members_; }

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  const auto& object = as_object();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// Arrival order counts here: the same object members in another order compare unequal.
bool operator==(const Content& a, const Content& b) { return a.v == b.v; }

Status Codec<Value>::read(Reader& r, Value& out) { return internal::ValueBuilder<Reader>(r).read(out); }

namespace {

void write_number(Writer& w, const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: w.number(n.u); break;
    case Number::Kind::negative_int: w.number(n.i); break;
    case Number::Kind::floating: w.number(n.f); break;
  }
}

}  // namespace

void Codec<Value>::write(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::null: w.null(); break;
    case Kind::boolean: w.boolean(v.as_bool()); break;
    case Kind::number: write_number(w, v.as_number()); break;
    case Kind::string: w.string(v.as_string()); break;
    case Kind::array: internal::write_sequence(w, v.as_array()); break;
    case Kind::object: internal::write_map(w, v.as_object()); break;
  }
}

Status Codec<Content>::read(Reader& r, Content& out) {
  out = QUOR_TRY(r.capture());
  return ok();
}

void Codec<Content>::write(Writer& w, const Content& v) {
  switch (v.kind()) {
    case Kind::null: w.null(); break;
    case Kind::boolean: w.boolean(std::get<bool>(v.v)); break;
    case Kind::number: write_number(w, std::get<Number>(v.v)); break;
    case Kind::string: w.string(std::get<std::string>(v.v)); break;
    case Kind::array: internal::write_sequence(w, std::get<Content::Array>(v.v)); break;
    case Kind::object: internal::write_map(w, std::get<Content::Object>(v.v)); break;
  }
}

std::string to_text(const Value& value) {
  Writer w;
  Codec<Value>::write(w, value);
  return std::move(w).take();
}

}  // namespace quor::formats::json
