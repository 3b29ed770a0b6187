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

// The shortest digits that read back as the same value, laid out as the
// usual JSON writers do: plain decimals from 1e-5 (1e-6 for 32-bit values) up
// to 16 digits before the point (13 for 32-bit), always with a point or an
// exponent so a whole value stays a float; beyond that "1e21" or "1.5e-7",
// without "+" and without padding the exponent.
template <class F>
void append_floating(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddde-XX"
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits(1, sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  constexpr int kMaxWhole = sizeof(F) == 4 ? 13 : 16;
  constexpr int kMinFraction = sizeof(F) == 4 ? -6 : -5;
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |v| < 10^kk
  if (kk - length >= 0 && kk <= kMaxWhole) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= kMaxWhole) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > kMinFraction && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Error texts show a value the way the reader's messages always have: the
// shortest of plain and exponent forms, with ".0" on a whole number.
void append_display(std::string& out, double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::size_t start = out.size();
  out.append(buf, res.ptr);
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
      append_display(out, n.f);
      break;
  }
  out += '`';
  return out;
}

}  // namespace quor::formats::json
