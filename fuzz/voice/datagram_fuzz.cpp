// Audio datagrams take any bytes; one that reads is written back byte for
// byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "src/p2p/voice/datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quor::ByteView datagram(data, size);
  auto audio = quor::p2p::voice::read_audio_datagram(datagram);
  if (!audio) return 0;
  if (audio->frame.data() < data || audio->frame.data() + audio->frame.size() != data + size) std::abort();
  const quor::Bytes again = quor::p2p::voice::audio_datagram(audio->sequence, audio->frame);
  if (!std::ranges::equal(again, datagram)) std::abort();
  return 0;
}
