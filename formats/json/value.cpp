#include "formats/json/value.h"

#include "formats/json/codec.h"
#include "formats/json/text_reader.h"

namespace quor::formats::json {

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  const auto& object = as_object();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

bool operator==(const Content& a, const Content& b) { return a.v == b.v; }

Status Codec<Value>::read(Reader& r, Value& out) {
  switch (QUOR_TRY(r.peek())) {
    case Kind::null:
      QUOR_TRY(r.null());
      out = Value();
      return ok();
    case Kind::boolean:
      out = Value(QUOR_TRY(r.boolean("a boolean")));
      return ok();
    case Kind::number:
      out = Value(QUOR_TRY(r.number("a number")));
      return ok();
    case Kind::string:
      out = Value(QUOR_TRY(r.string("a string")));
      return ok();
    case Kind::array: {
      Value::Array items;
      QUOR_TRY(r.begin_array());
      while (QUOR_TRY(r.next_element())) QUOR_TRY(read(r, items.emplace_back()));
      out = Value(std::move(items));
      return ok();
    }
    case Kind::object: {
      Value::Object members;
      QUOR_TRY(r.begin_object());
      while (auto key = QUOR_TRY(r.next_key())) {
        std::string name(*key);
        Value v;
        QUOR_TRY(read(r, v));
        members.insert_or_assign(std::move(name), std::move(v));
      }
      out = Value(std::move(members));
      return ok();
    }
  }
  return ok();
}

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

Result<Value> parse(std::string_view text) {
  TextReader r(text);
  Value out;
  QUOR_TRY(Codec<Value>::read(r, out));
  QUOR_TRY(r.finish());
  return out;
}

std::string to_text(const Value& value) {
  Writer w;
  Codec<Value>::write(w, value);
  return std::move(w).take();
}

}  // namespace quor::formats::json
