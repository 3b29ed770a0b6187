// The readers of settings.json, profile.json, servers.json, friends.json and
// devices.json: the first byte picks the reader, the rest is the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/p2p/state/records.h"
#include "src/settings.h"

using namespace quor;

namespace {

// NaN never equals itself, so settings holding one would fail the equality check even after a
// faithful round trip. An absent upload limit counts as finite.
bool finite(const settings::Settings& s) {
  bool ok = std::isfinite(s.mic_gain) && std::isfinite(s.vad_sensitivity) && std::isfinite(s.vad_threshold) &&
            (!s.upload_mbps || std::isfinite(*s.upload_mbps));
  for (const auto& [k, v] : s.peer_volumes) ok = ok && std::isfinite(v);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector byte must exist before data[0] is read, and size - 1 would wrap round at zero.
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto s = settings::decode(text);
      // What was read is written back and read again unchanged.
      if (s && finite(*s)) {
        auto again = settings::decode(settings::encode_file(*s));
        if (!again || !(*again == *s)) std::abort();
        // The compact form is read by the same decoder and must give the same settings as the file
        // form.
        auto compact = settings::decode(settings::encode_compact(*s));
        if (!compact || !(*compact == *s)) std::abort();
      }
      break;
    }
    case 1:
      // A profile that reads but has no username is passed over, since the record built below
      // needs one.
      if (auto p = p2p::state::decode_profile(text); p && p->username) {
        p2p::state::Profile profile{*p->username, p->full_name, p->avatar_hash, p->avatar_mime};
        auto again = p2p::state::decode_profile(p2p::state::encode_profile(profile));
        // Only the two names are compared; the avatar fields pass through the encoder without a
        // check of what comes back.
        if (!again || again->username != profile.username || again->full_name != profile.full_name) std::abort();
      }
      break;
    case 2:
      if (auto r = p2p::state::decode_servers(text)) {
        // Only the list itself is encoded and compared, here and for friends; the devices case
        // encodes the whole result, account included.
        auto again = p2p::state::decode_servers(p2p::state::encode_servers(r->servers));
        if (!again || !(again->servers == r->servers)) std::abort();
      }
      break;
    case 3:
      if (auto r = p2p::state::decode_friends(text)) {
        auto again = p2p::state::decode_friends(p2p::state::encode_friends(r->friends));
        if (!again || !(again->friends == r->friends)) std::abort();
      }
      break;
    default:
      if (auto r = p2p::state::decode_devices(text)) {
        auto again = p2p::state::decode_devices(p2p::state::encode_devices(*r));
        if (!again || again->account != r->account || again->devices != r->devices) std::abort();
      }
      break;
  }
  return 0;
}
