// An invite sealed under a short code's key, as the registry hands it out:
// opens to the invite that was sealed, or is refused.
#include <cstdlib>

#include "core/registry.h"
#include "fuzz/core/overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quor::core::crypto::AeadKey key{6};
  static const std::string invite = "quor://invite/abcdef";
  static const std::string sealed = quor::core::registry::seal_invite(key, invite);
  auto candidate = quor::fuzz::overlay_fields({sealed}, quor::ByteView(data, size))[0];
  auto opened = quor::core::registry::open_invite(key, candidate);
  if (opened && *opened != invite) std::abort();
  return 0;
}
