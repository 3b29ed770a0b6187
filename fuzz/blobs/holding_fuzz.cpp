// A holding report (blob header or observe report) from a peer.
#include <cstdlib>

#include "platform/blobs/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::ByteView in(data, size);
  auto holding = quor::platform::blobs::decode_holding(in);
  if (holding && quor::platform::blobs::encode(*holding) != quor::Bytes(in.begin(), in.end())) std::abort();
  return 0;
}
