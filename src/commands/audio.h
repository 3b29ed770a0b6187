// The audio settings commands: the device list and the machine's
// description, the choice of devices and voice processing, microphone gain
// and voice activation (which reach a running capture at once), the camera
// and video choices the page keeps here, the test tone and the microphone
// test with its "audio-level" events.
#pragma once

#include "src/commands/handlers.h"

namespace quor::commands::audio {

void register_commands(Handlers& handlers);

}  // namespace quor::commands::audio
