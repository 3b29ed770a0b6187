#include "src/standard/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/unicode.h"

namespace quor::standard::client {

std::string segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                b == '_' || b == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_code_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// "host[:port]" without user name, as an origin writes it after the scheme;
// none for a host that is empty, not ASCII, or a port that is no number.
std::optional<std::string> origin_authority(std::string_view authority, std::string_view scheme) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return std::nullopt;
    if (!port.empty()) port.remove_prefix(1);
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  std::string out;
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == ' ' || c == '%' || c == '\\') return std::nullopt;
    out += lower(c);
  }
  if (port.empty()) return out;
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc() || end != port.data() + port.size() || number > 65535) return std::nullopt;
  const unsigned fallback = scheme == "https" ? 443 : 80;
  if (number != fallback) out += ":" + std::to_string(number);
  return out;
}

}  // namespace

std::optional<InviteLink> invite_link(std::string_view text) {
  text = core::trim_white_space(text);
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme(text.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto authority = origin_authority(rest.substr(0, slash), scheme);
  if (!authority) return std::nullopt;
  std::string_view path = rest.substr(slash);
  if (!path.starts_with("/i/")) return std::nullopt;
  const std::string_view code = path.substr(3);
  if (code.empty() || !std::all_of(code.begin(), code.end(), is_code_char)) return std::nullopt;
  return InviteLink{scheme + "://" + *authority, std::string(code)};
}

}  // namespace quor::standard::client
