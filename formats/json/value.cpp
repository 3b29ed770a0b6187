#include "formats/json/value.h"

#include <algorithm>
#include <cstdint>

#include "formats/json/codec.h"
#include "formats/json/value_builder.h"

namespace quor::formats::json {

ValueObject::ValueObject(std::initializer_list<ValueMember> members) {
  std::vector<ValueMember> copy(members);
  *this = from_members(copy);
}

ValueObject ValueObject::from_members(std::span<ValueMember> members) {
  // Objects are small and most arrive sorted or nearly: an insertion sort
  // of their positions, which is stable, so of equal keys the last read
  // stays last; each member then moves once, in order.
  ValueObject out;
  out.members_.reserve(members.size());
  auto less = [&](std::uint32_t a, std::uint32_t b) { return members[a].first < members[b].first; };
  std::vector<std::uint32_t> order;
  bool sorted = true;
  for (std::size_t i = 1; i < members.size() && sorted; ++i) sorted = members[i - 1].first < members[i].first;
  if (!sorted) {
    order.resize(members.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    if (order.size() <= 32) {
      for (std::size_t i = 1; i < order.size(); ++i) {
        std::uint32_t moving = order[i];
        std::size_t j = i;
        for (; j > 0 && less(moving, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = moving;
      }
    } else {
      std::stable_sort(order.begin(), order.end(), less);
    }
  }
  auto at = [&](std::size_t i) -> ValueMember& { return members[sorted ? i : order[i]]; };
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!sorted && i + 1 < members.size() && at(i + 1).first == at(i).first) continue;
    out.members_.push_back(std::move(at(i)));
  }
  return out;
}

ValueObject::const_iterator ValueObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const ValueMember& m, std::string_view k) { return m.first < k; });
  return it != members_.end() && it->first == key ? it : members_.end();
}

void ValueObject::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const ValueMember& m, std::string_view k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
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
