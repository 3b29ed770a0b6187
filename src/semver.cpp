/*
 * Reads version texts into numbers and identifier lists, and puts two versions in a total order.
 * parse cuts pieces off the end, build metadata and then pre-release, and hands them to
 * identifiers and number, whose first error ends the parse. compare goes from the three numbers
 * through pre-release to build metadata and stops at the first difference.
 */
#include "src/semver.h"

#include <algorithm>
#include <charconv>

namespace quor::semver {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> number(std::string_view s, std::string_view what) {
  // Checking the digits first leaves overflow as the one way from_chars can fail:
  // 18446744073709551615 still fits, one more is "too large".
  if (!all_digits(s)) return fail("the " + std::string(what) + " version is not a number");
  if (s.size() > 1 && s[0] == '0') return fail("the " + std::string(what) + " version has a leading zero");
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    return fail("the " + std::string(what) + " version is too large");
  return v;
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros.
Result<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    // A trailing or doubled dot leaves an empty piece, so "rc." fails on its second round.
    if (!identifier_chars(id))
      return fail(pre ? "a pre-release identifier is empty or has a character other than letters, digits and -"
                      : "a build identifier is empty or has a character other than letters, digits and -");
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fail("a numeric pre-release identifier has a leading zero");
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Digit strings of any length by value; equal values (possible only with
// leading zeros in build metadata) by their text, so the order stays total.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  std::string_view x = strip(a), y = strip(b);
  // With leading zeros gone the longer number is the larger, so "10" beats "9" without a
  // conversion that could overflow.
  if (x.size() != y.size()) return x.size() <=> y.size();
  if (auto c = x.compare(y); c != 0) return c <=> 0;
  return a.compare(b) <=> 0;
}

// Numeric identifiers below alphanumeric ones; a shorter list below a longer
// one with the same start.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    // "rc.2" sorts below "rc.10" because both second parts are numeric, and "1" sorts below
    // "alpha".
    std::strong_ordering c = na && nb   ? compare_numeric(a[i], b[i])
                             : na       ? std::strong_ordering::less
                             : nb       ? std::strong_ordering::greater
                                        : a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> parse(std::string_view text) {
  Version v;
  std::string_view core = text;
  // "+" is cut first because build metadata may contain "-": "1.0.0+a-b" has no pre-release, yet
  // looking for "-" first would find one.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = QUOR_TRY(identifiers(core.substr(plus + 1), false));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = QUOR_TRY(identifiers(core.substr(dash + 1), true));
    core = core.substr(0, dash);
  }
  auto first = core.find('.');
  auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  // A missing first dot is carried over into `second`, so this one test covers no dot and a single
  // dot.
  if (second == std::string_view::npos) return fail("a version has three numbers: major.minor.patch");
  v.major = QUOR_TRY(number(core.substr(0, first), "major"));
  v.minor = QUOR_TRY(number(core.substr(first + 1, second - first - 1), "minor"));
  v.patch = QUOR_TRY(number(core.substr(second + 1), "patch"));
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // "1.0.0" ranks above "1.0.0-rc.1"; the list comparison below would put the empty list first, so
  // this has to come before it.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace quor::semver
