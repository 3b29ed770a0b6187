#include "platform/audio/portaudio_host.h"

#include <gtest/gtest.h>

namespace quor::platform::audio {
namespace {

// CI machines have no sound card: PortAudio then lists nothing and names no
// default, which the device list and the tone report as such.
TEST(PortAudioHostTest, WithoutSoundHardwareNothingIsListed) {
  auto host = portaudio_host();
  auto inputs = host->devices(Direction::kInput);
  auto outputs = host->devices(Direction::kOutput);
  if ((inputs && !inputs->empty()) || (outputs && !outputs->empty()))
    GTEST_SKIP() << "this machine has sound devices";
  EXPECT_FALSE(host->default_device(Direction::kInput));
  EXPECT_FALSE(host->default_device(Direction::kOutput));
}

}  // namespace
}  // namespace quor::platform::audio
