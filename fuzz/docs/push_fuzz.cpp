// Entry pushes and change notices received on a document's topic.
#include <cstdlib>

#include "platform/docs/docs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quor::platform::docs;
  auto push = decode_push(quor::ByteView(data, size));
  if (!push) return 0;
  if (encode(*push) != quor::Bytes(data, data + size)) std::abort();
  if (auto* entry = std::get_if<SignedEntry>(&*push)) (void)entry->verify();
  return 0;
}
