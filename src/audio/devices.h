// Choosing microphone and speakers by name, the device list the settings
// show, and the watchdog on a device thread's answer: the engine, the test
// tone and the microphone test each open their devices on a thread of their
// own and wait for it at most the host's open limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/audio/host.h"
#include "src/audio.h"
#include "src/audio/thread_channel.h"

namespace quor::audio {

using platform::audio::Device;
using platform::audio::Direction;

// A device thread's one answer: opened, or the error's own text.
using AnswerSender = ThreadSender<Status>;
using AnswerReceiver = ThreadReceiver<Status>;

// The devices of one direction by display name: those without a readable,
// non-zero configuration count are left out; of two with one name the one
// with more configurations stays (the first on a tie), at the first one's
// place.
std::vector<std::pair<std::string, Device>> named_devices(platform::audio::Host& host,
                                                          const std::vector<Device>& devices, Direction direction);

// The named device when one matches exactly, else (after a warning) the
// host's default; "no microphone is available" / "no speakers are
// available" without one.
Result<Device> choose_input(platform::audio::Host& host, const std::optional<std::string>& name);
Result<Device> choose_output(platform::audio::Host& host, const std::optional<std::string>& name);

// Waits for a device thread's answer. `what` names the devices for the user
// ("your microphone or speakers").
Status wait_for_devices(AnswerReceiver& answer, std::string_view what, std::chrono::milliseconds limit);

struct DeviceList {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

// Read afresh on every call; a list that cannot be read is empty.
DeviceList list_devices(platform::audio::Host& host);
// {"inputs":[...],"outputs":[...],"defaultInput":...,"defaultOutput":...}
std::string encode_device_list(const DeviceList& list);

// The thread a device opens on, named for the system's thread list. Answers
// false when it cannot be started.
template <class Body>
bool spawn_device_thread(const char* name, Body body);

}  // namespace quor::audio

#include "src/audio/device_thread.h"
