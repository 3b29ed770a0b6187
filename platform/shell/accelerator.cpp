#include "platform/shell/accelerator.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace quor::platform::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> key_name(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = token[0];
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return std::string(token);
  }
  std::string t = lower(token);
  if (t.size() >= 2 && t[0] == 'f') {
    // A number too large for an int is no function key either: from_chars
    // says so where stoi would throw.
    int n = 0;
    auto [end, ec] = std::from_chars(t.data() + 1, t.data() + t.size(), n);
    if (ec == std::errc() && end == t.data() + t.size() && n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"space", "space"},        {"tab", "Tab"},         {"enter", "Return"},      {"return", "Return"},
      {"escape", "Escape"},      {"esc", "Escape"},      {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},      {"home", "Home"},       {"end", "End"},           {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},           {"down", "Down"},         {"left", "Left"},
      {"right", "Right"},        {"arrowup", "Up"},      {"arrowdown", "Down"},    {"arrowleft", "Left"},
      {"arrowright", "Right"},   {"plus", "plus"},       {"minus", "minus"},       {"comma", "comma"},
      {"period", "period"},      {"slash", "slash"},     {"backquote", "grave"},   {"semicolon", "semicolon"},
      {"pause", "Pause"},        {"printscreen", "Print"}, {"capslock", "Caps_Lock"}, {"numlock", "Num_Lock"},
      {"scrolllock", "Scroll_Lock"},
  };
  for (auto [name, sym] : kNames)
    if (t == name) return std::string(sym);
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return fail("\"" + std::string(text) + "\" names no key");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "commandorcontrol" || m == "cmdorctrl" || m == "control" || m == "ctrl") a.control = true;
    else if (m == "shift") a.shift = true;
    else if (m == "alt" || m == "option") a.alt = true;
    else if (m == "super" || m == "meta" || m == "command" || m == "cmd") a.super = true;
    else return fail("\"" + std::string(parts[i]) + "\" is not a modifier key");
  }
  std::string_view last = parts.back();
  if (last == "Mouse3" || last == "Mouse4" || last == "Mouse5") {
    static const int kButtons[] = {2, 8, 9};
    a.button = kButtons[last.back() - '3'];
    return a;
  }
  auto key = key_name(last);
  if (!key) return fail("\"" + std::string(last) + "\" is not a key this shortcut can use");
  a.key = *key;
  return a;
}

}  // namespace quor::platform::shell
