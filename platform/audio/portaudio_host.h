// The PortAudio host: the machine's microphones and speakers through ALSA,
// PulseAudio or JACK, whichever PortAudio finds.
#pragma once

#include <memory>

#include "platform/audio/host.h"

namespace quor::platform::audio {

// One host for the process: PortAudio's state is global. Every device is
// offered as 32-bit float at its default rate with at most two channels.
std::shared_ptr<Host> portaudio_host();

}  // namespace quor::platform::audio
