#include "formats/json/number.h"

#include <charconv>
#include <cmath>

namespace quor::formats::json {

double Number::as_double() const {
  switch (kind) {
    case Kind::unsigned_int:
      return static_cast<double>(u);
    case Kind::negative_int:
      return static_cast<double>(i);
    case Kind::floating:
      break;
  }
  return f;
}

bool operator==(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Number::Kind::unsigned_int:
      return a.u == b.u;
    case Number::Kind::negative_int:
      return a.i == b.i;
    case Number::Kind::floating:
      break;
  }
  return a.f == b.f;
}

namespace {

// std::to_chars writes "1e+20"; the sign adds nothing, and a plain "100"
// would come back as an integer.
void tidy_float_text(std::string& out, std::size_t start) {
  bool has_dot_or_exp = false;
  for (std::size_t k = start; k < out.size(); ++k) {
    if (out[k] == '.') has_dot_or_exp = true;
    if (out[k] == 'e') {
      has_dot_or_exp = true;
      if (k + 1 < out.size() && out[k + 1] == '+') out.erase(k + 1, 1);
      break;
    }
  }
  if (!has_dot_or_exp) out += ".0";
}

template <class F>
void append_floating(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::size_t start = out.size();
  out.append(buf, res.ptr);
  tidy_float_text(out, start);
}

}  // namespace

void append_double(std::string& out, double v) { append_floating(out, v); }
void append_float(std::string& out, float v) { append_floating(out, v); }

std::string describe(const Number& n) {
  std::string out;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      out = "integer `" + std::to_string(n.u);
      break;
    case Number::Kind::negative_int:
      out = "integer `" + std::to_string(n.i);
      break;
    case Number::Kind::floating:
      out = "floating point `";
      append_double(out, n.f);
      break;
  }
  out += '`';
  return out;
}

}  // namespace quor::formats::json
