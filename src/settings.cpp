/*
 * Loads, saves and bounds the settings record, and reads the relay address a user enters. The
 * Record table ties JSON keys to members; load decodes through it and then runs bring_into_range,
 * so a hand-edited file cannot bring in levels outside their limits. save writes the record as it
 * stands, without clamping. parse_relay_url is independent of that path: it splits the text as a
 * web URL, with the helpers above it handling escapes, hosts and paths, and returns a normalised
 * http or https address.
 */
#include "src/settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "formats/json/record.h"
#include "src/files.h"
#include "src/p2p/state/files.h"
#include "src/text.h"

namespace quor::formats::json {

using settings::Settings;

// The defaults of micGain, vadSensitivity and vadThreshold are the numbers their clamp functions
// give for NaN, so change them together. The keys are what saved files contain: a renamed one
// would no longer be found in an existing file.
template <>
struct Record<Settings> {
  using T = Settings;
  static constexpr std::string_view name = "Settings";
  // Every key may be missing, in object and array form alike.
  static constexpr auto fields = std::tuple{
      defaulted("syncHostEnabled", &T::sync_host_enabled),
      defaulted("syncHostPort", &T::sync_host_port, std::uint16_t{11204}),
      defaulted("relayUrl", &T::relay_url),
      defaulted("audioInputDevice", &T::audio_input_device),
      defaulted("audioOutputDevice", &T::audio_output_device),
      defaulted("cameraDevice", &T::camera_device),
      defaulted("cameraOnJoin", &T::camera_on_join),
      defaulted("mirrorSelfView", &T::mirror_self_view, true),
      defaulted("echoCancellation", &T::echo_cancellation, true),
      defaulted("noiseSuppression", &T::noise_suppression, true),
      defaulted("micGain", &T::mic_gain, 1.0f),
      defaulted("vadAuto", &T::vad_auto, true),
      defaulted("vadSensitivity", &T::vad_sensitivity, 0.5f),
      defaulted("vadThreshold", &T::vad_threshold, 0.02f),
      defaulted("klipyApiKey", &T::klipy_api_key),
      defaulted("peerVolumes", &T::peer_volumes),
      defaulted("updateChannel", &T::update_channel),
      defaulted("systemNotifications", &T::system_notifications, true),
      defaulted("checkForUpdates", &T::check_for_updates, true),
      defaulted("traceLogging", &T::trace_logging),
      defaulted("layout", &T::layout),
      defaulted("friendsOfFriends", &T::friends_of_friends, true),
      defaulted("overlayEnabled", &T::overlay_enabled),
      defaulted("overlayMode", &T::overlay_mode),
      defaulted("overlayCorner", &T::overlay_corner),
      defaulted("overlayHotkey", &T::overlay_hotkey, "CommandOrControl+Shift+V"),
      defaulted("pushToTalk", &T::push_to_talk),
      defaulted("pushToTalkHotkey", &T::push_to_talk_hotkey),
      defaulted("cameraQuality", &T::camera_quality),
      defaulted("screenQuality", &T::screen_quality),
      defaulted("screenFps", &T::screen_fps),
      defaulted("uploadMbps", &T::upload_mbps),
      defaulted("videoCheck", &T::video_check),
      defaulted("standardServers", &T::standard_servers),
  };
};

}  // namespace quor::formats::json

namespace quor::settings {
namespace json = formats::json;
namespace {

constexpr char kExampleRelay[] = "https://relay.example.com";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as text. There is one pass, so "%2541" becomes
    // "%41" and is not decoded again.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Percent-encodes what a URL may not carry as it is: controls, space,
// non-ASCII bytes and the characters of `extra`.
std::string percent_encode(std::string_view s, std::string_view extra) {
  std::string out;
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and format wrongly without the
    // cast. "%" is escaped only if `extra` names it, so escapes already in the text survive.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || extra.find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", u);
    } else {
      out += c;
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  int base = 10;
  // "0x10" gives 16, "010" gives 8 and "10" gives 10. A lone "0" is decimal, and "08" is no number
  // because 8 is not an octal digit.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + d;
    // 2^40 exceeds every limit in parse_ipv4, the highest being 2^32. Stopping here also keeps v
    // from wrapping on long digit strings.
    if (v > 0xFFFFFFFFull) return std::uint64_t{1} << 40;  // too large, kept as such
  }
  return v;
}

bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  // True even for digits that form no valid number, as in "host.08": such a host goes to
  // parse_ipv4 and is refused instead of passing as a name.
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    if (p.empty()) return std::nullopt;
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  if (nums.back() >= (std::uint64_t{1} << (8 * (5 - nums.size())))) return std::nullopt;
  std::uint64_t addr = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
}

// The host of a special URL, serialised; none when it is not a valid host.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    std::string inner(input.substr(1, input.size() - 2));
    in6_addr addr;
    // The round trip through binary settles on one spelling: "[0:0:0:0:0:0:0:1]" comes out as
    // "[::1]".
    if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return std::nullopt;
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]";
  }
  // Decoding comes before the character checks, so "a%2Fb" is refused for the slash it hides.
  std::string domain = percent_decode(input);
  // Internationalised names need IDNA mapping, which this reader does not do.
  for (char& c : domain) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u >= 0x7F) return std::nullopt;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
    c = lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;  // path begins with "/"
  bool trailing = false;
  // The test is <= so that the loop runs once more after a final slash; the empty segment found
  // there keeps "/a/" as "/a/".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    std::string lowered(seg);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    bool last = slash == path.size();
    if (seg == ".." || lowered == "%2e%2e" || lowered == ".%2e" || lowered == "%2e.") {
      // At the root there is nothing to pop, so a path cannot climb above "/". A dot segment at
      // the end leaves a slash: "/a/b/.." becomes "/a/".
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else if (seg == "." || lowered == "%2e") {
      trailing = last;
    } else {
      out.push_back(seg);
      trailing = false;
    }
    start = slash + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing || result.empty()) result += '/';
  return result;
}

float clamp_or(float v, float nan_value, float lo, float hi) {
  // Ordered comparisons with NaN are false, so min and max would let it through. Infinities need
  // no test: they end at lo or hi.
  if (std::isnan(v)) return nan_value;
  return std::min(std::max(v, lo), hi);
}

// Brings a decoded record into the ranges every live record keeps.
void bring_into_range(Settings& s) {
  s.mic_gain = clamp_mic_gain(s.mic_gain);
  s.vad_sensitivity = clamp_vad_sensitivity(s.vad_sensitivity);
  s.vad_threshold = clamp_vad_threshold(s.vad_threshold);
  s.upload_mbps = clamp_upload_mbps(s.upload_mbps);
  // A non-finite volume would be written as null and refuse the whole file
  // at the next start.
  std::erase_if(s.peer_volumes, [](const auto& kv) { return !std::isfinite(kv.second); });
  // Has to follow the erase: clamping first would turn NaN into 1.0 and infinity into a bound, and
  // the entries meant to go would stay.
  for (auto& [account, volume] : s.peer_volumes) volume = clamp_peer_volume(volume);
}

}  // namespace

std::string encode_file(const Settings& s) { return json::write_pretty(s); }
std::string encode_compact(const Settings& s) { return json::write(s); }
Result<Settings> decode(std::string_view text) { return json::read<Settings>(text); }

Settings Settings::load(const std::filesystem::path& data_dir) {
  auto path = data_dir / "settings.json";
  auto present = files::path_exists(path);
  // A file known to be absent quietly gives the defaults. A check that itself fails goes on as a
  // read error and reaches set_aside.
  if (present && !*present) return Settings();
  Settings out;
  Result<std::string> bytes = present ? files::read_file(path) : Result<std::string>(fail(present.error()));
  if (!bytes) {
    p2p::state::set_aside(path, bytes.error().context("reading settings.json"));
  } else if (auto decoded = decode(*bytes); !decoded) {
    p2p::state::set_aside(path, decoded.error().context("reading settings.json"));
  } else {
    out = *std::move(decoded);
  }
  // After a failed read or decode `out` still holds the defaults, so the caller gets a usable
  // record and no error.
  bring_into_range(out);
  return out;
}

Status Settings::save(const std::filesystem::path& data_dir) const {
  if (auto st = files::create_dirs(data_dir); !st)
    return fail(std::move(st).error().context("creating app data dir"));
  if (auto st = files::write_atomically(data_dir / "settings.json", encode_file(*this)); !st)
    return fail(std::move(st).error().context("writing settings.json"));
  return ok();
}

float clamp_mic_gain(float v) { return clamp_or(v, 1.0f, 0.0f, kMicGainMax); }
float clamp_vad_sensitivity(float v) { return clamp_or(v, 0.5f, 0.0f, 1.0f); }
float clamp_vad_threshold(float v) { return clamp_or(v, 0.02f, 0.0f, 1.0f); }
float clamp_peer_volume(float v) { return clamp_or(v, 1.0f, 0.0f, kPeerVolumeMax); }

std::optional<float> clamp_upload_mbps(std::optional<float> v) {
  // Unlike the other clamps, infinity becomes an absent value here instead of the upper bound, as
  // do zero and negatives; a tiny positive value is raised to kUploadMbpsMin.
  if (!v || !std::isfinite(*v) || !(*v > 0.0f)) return std::nullopt;
  return std::min(std::max(*v, kUploadMbpsMin), kUploadMbpsMax);
}

Result<std::optional<RelayUrl>> parse_relay_url(std::string_view input) {
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return std::optional<RelayUrl>();
  const std::string not_a_url = fmt::format("that is not a URL \u2014 try {}", kExampleRelay);

  // URLs drop tabs and line breaks anywhere in them.
  std::string s;
  for (char c : trimmed)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  std::size_t colon = s.find(':');
  if (s.empty() || !is_alpha(s[0]) || colon == std::string::npos) return fail(not_a_url);
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail(not_a_url);
  }
  std::string scheme = s.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
  std::string_view rest = std::string_view(s).substr(colon + 1);

  static constexpr std::string_view kSpecial[] = {"http", "https", "ws", "wss", "ftp"};
  bool special = std::find(std::begin(kSpecial), std::end(kSpecial), scheme) != std::end(kSpecial);
  if (!special && scheme != "file") {
    // Any other scheme reads as a URL with an opaque path; only a broken
    // authority would refuse it.
    if (rest.starts_with("//")) {
      // When no separator follows, npos minus 2 is still longer than the text, so substr takes all
      // the rest.
      std::string_view auth = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
      if (auth.find_first_of(" <>[]^|") != std::string_view::npos &&
          !(auth.starts_with('[') && auth.find(']') != std::string_view::npos))
        return fail(not_a_url);
    }
    return fail("a relay URL has to start with https:// or http://");
  }
  if (scheme == "file") return fail("a relay URL has to start with https:// or http://");

  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  std::string userinfo;
  // The last "@" ends the user info and earlier ones are escaped: "a@b@host" gives "a%40b". Within
  // it the first ":" splits name from password, and later ones become "%3A".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    constexpr std::string_view kUserinfoSet = "\"#<>?`{}/:;=@[\\]^|";
    std::string_view raw = authority.substr(0, at);
    std::size_t c = raw.find(':');
    userinfo = percent_encode(raw.substr(0, c), kUserinfoSet);
    if (c != std::string_view::npos) userinfo += ":" + percent_encode(raw.substr(c + 1), kUserinfoSet);
    authority = authority.substr(at + 1);
  }

  std::string_view host_text = authority;
  std::optional<std::uint16_t> port;
  // Colons inside brackets belong to the IPv6 address: "[::1]" has no port, while "[::1]:8080" has
  // one because its last colon comes after the "]".
  std::size_t bracket = authority.rfind(']');
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    std::string_view digits = authority.substr(port_colon + 1);
    host_text = authority.substr(0, port_colon);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return fail(not_a_url);
    // "host:" with nothing after the colon is accepted as having no port. The limit is tested at
    // each digit, so a long run cannot overflow.
    if (!digits.empty()) {
      std::uint64_t v = 0;
      for (char c : digits) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 65535) return fail(not_a_url);
      }
      port = static_cast<std::uint16_t>(v);
    }
  }
  if (host_text.empty()) return fail(not_a_url);  // special URLs need a host
  auto host = parse_host(host_text);
  if (!host) return fail(not_a_url);
  std::uint16_t default_port = scheme == "http" || scheme == "ws" ? 80 : scheme == "ftp" ? 21 : 443;
  if (port == default_port) port.reset();

  std::string path, query, fragment;
  std::string_view t = tail;
  // The fragment goes first because a "?" after "#" belongs to it: "/p#a?b" has a fragment and no
  // query.
  if (auto hash = t.find('#'); hash != std::string_view::npos) {
    fragment = "#" + percent_encode(t.substr(hash + 1), "\"<>`");
    t = t.substr(0, hash);
  }
  if (auto q = t.find('?'); q != std::string_view::npos) {
    query = "?" + percent_encode(t.substr(q + 1), "\"#<>'");
    t = t.substr(0, q);
  }
  std::string raw_path(t);
  std::replace(raw_path.begin(), raw_path.end(), '\\', '/');
  if (raw_path.empty()) raw_path = "/";
  // percent_encode leaves "%" and "/" alone here, so "%2e%2e" is still recognised as a parent
  // segment afterwards.
  path = remove_dot_segments(percent_encode(raw_path, "\"#<>?`{}"));

  if (scheme != "http" && scheme != "https")
    return fail("a relay URL has to start with https:// or http://");
  if (host->empty()) return fail(fmt::format("that URL has no host \u2014 try {}", kExampleRelay));

  RelayUrl url;
  url.scheme = scheme;
  url.host = *host;
  url.port = port;
  url.href = scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + *host +
             (port ? ":" + std::to_string(*port) : "") + path + query + fragment;
  return std::optional<RelayUrl>(std::move(url));
}

}  // namespace quor::settings
