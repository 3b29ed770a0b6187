#include "src/standard/client.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "core/unicode.h"

namespace quor::standard::client {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An http or https URL taken apart the way a web browser's parser does,
// as far as an origin needs.
struct Url {
  std::string scheme;
  std::string host;  // ASCII, lower case; IPv6 in brackets
  std::optional<unsigned> port;
  bool user = false;  // a user name or password before the host
  std::string_view path;
  bool query = false;
  bool fragment = false;

  std::string origin() const {
    const unsigned fallback = scheme == "https" ? 443 : 80;
    std::string out = scheme + "://" + host;
    if (port && *port != fallback) out += ":" + std::to_string(*port);
    return out;
  }
};

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// A domain in its ASCII form by UTS #46 (non-transitional, no hyphen or
// length checks), as web addresses take it; none for what is not a domain.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::array<char, 1024> out{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
  std::string ascii(out.data(), static_cast<std::size_t>(length));
  for (char c : ascii) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return ascii;
}

std::optional<std::string> host_of_authority(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    const std::string inside(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (::inet_pton(AF_INET6, inside.c_str(), &address) != 1) return std::nullopt;
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET6, &address, text.data(), text.size());
    return "[" + std::string(text.data()) + "]";
  }
  auto decoded = percent_decoded(host);
  if (!decoded || decoded->empty()) return std::nullopt;
  auto ascii = domain_to_ascii(*decoded);
  if (!ascii || ascii->empty()) return std::nullopt;
  // A name whose last label is a number is an IPv4 address, and must be one.
  std::string_view name = *ascii;
  if (name.ends_with('.')) name.remove_suffix(1);
  const std::string_view last = name.substr(name.rfind('.') + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) {
    in_addr address{};
    if (::inet_pton(AF_INET, std::string(name).c_str(), &address) != 1) return std::nullopt;
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &address, text.data(), text.size());
    return std::string(text.data());
  }
  return ascii;
}

std::optional<Url> parse(std::string_view text) {
  Url url;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme += lower(c);
  }
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  rest.remove_prefix(authority.size());
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.user = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  const auto close = authority.starts_with('[') ? authority.find(']') : 0;
  if (close == std::string_view::npos) return std::nullopt;
  if (const auto port_colon = authority.find(':', close); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  auto ascii = host_of_authority(host);
  if (!ascii) return std::nullopt;
  url.host = std::move(*ascii);
  if (!port.empty()) {
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number > 65535) return std::nullopt;
    url.port = number;
  }
  const auto hash = rest.find('#');
  url.fragment = hash != std::string_view::npos;
  const std::string_view before_fragment = rest.substr(0, hash);
  const auto question = before_fragment.find('?');
  url.query = question != std::string_view::npos;
  url.path = before_fragment.substr(0, question);
  return url;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

bool is_code_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

}  // namespace

Result<std::string> instance_url(std::string_view typed) {
  const std::string x(core::trim_white_space(typed));
  const auto refused = [&] { return fail("\u201c" + x + "\u201d is not an address an instance could be at"); };
  if (x.empty()) return refused();
  const std::string full = x.find("://") == std::string::npos ? "https://" + x : x;
  const auto url = parse(full);
  if (!url || url->user || url->query || url->fragment) return refused();
  if (url->path.find_first_not_of("/\\") != std::string_view::npos) return refused();
  if (url->scheme == "http" && !is_loopback(url->host)) {
    return fail("\u201c" + x + "\u201d is plain http, which only an instance on this computer may use");
  }
  return url->origin();
}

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

std::string server_path(const core::standard::ServerId& server) { return "/v1/servers/" + server.as_str(); }

std::string_view host_of(std::string_view instance) {
  const auto sep = instance.find("://");
  return sep == std::string_view::npos ? instance : instance.substr(sep + 3);
}

std::optional<InviteLink> invite_link(std::string_view text) {
  text = core::trim_white_space(text);
  // A link is absolute: it names its scheme before "://".
  const auto scheme_end = text.find(':');
  if (scheme_end == std::string_view::npos || text.substr(scheme_end, 3) != "://") return std::nullopt;
  const auto url = parse(text);
  if (!url) return std::nullopt;
  const std::string_view path = url->path;
  if (!path.starts_with("/i/")) return std::nullopt;
  const std::string_view code = path.substr(3);
  if (code.empty() || !std::all_of(code.begin(), code.end(), is_code_char)) return std::nullopt;
  return InviteLink{url->origin(), std::string(code)};
}

}  // namespace quor::standard::client
