// A request frame from a peer: refused or decoded, and a decoded one encodes
// back to the same bytes.
#include <cstdlib>

#include "platform/blobs/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::ByteView in(data, size);
  auto request = quor::platform::blobs::decode_request(in);
  if (request && quor::platform::blobs::encode(*request) != quor::Bytes(in.begin(), in.end())) std::abort();
  return 0;
}
