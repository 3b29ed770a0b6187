// The application's files and downloaded manifests take any bytes; a file
// that reads writes back to text that reads the same.
#include <cstdlib>
#include <vector>

#include "formats/app_files.h"
#include "formats/backup.h"
#include "formats/delivery.h"
#include "formats/friend_card.h"
#include "formats/standard_file.h"
#include "formats/update.h"
#include "fuzz/round_trip.h"

namespace json = quor::formats::json;

// Files are written pretty.
template <class T>
void round_trip(std::string_view text) {
  quor::fuzz::round_trip<T>(text, true);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace quor;
  switch (data[0] % 9) {
    case 0: round_trip<std::vector<p2p::delivery::Sent>>(text); break;
    case 1: round_trip<standard::Book>(text); break;
    case 2: round_trip<formats::backup::BackupFile>(text); break;
    case 3: round_trip<formats::backup::Vault>(text); break;
    case 4: (void)json::read<updates::UpdateManifest>(text); break;
    case 5: round_trip<p2p::state::FriendRegistry>(text); break;
    case 6: round_trip<p2p::state::DeviceRegistry>(text); break;
    case 7: round_trip<p2p::friends::Card>(text); break;
    default: (void)json::read<p2p::state::ServerRegistry>(text); break;
  }
  return 0;
}
