/*
 * Plays the part of an audio host in memory: streams do nothing by themselves, and a test runs
 * their callbacks through feed(), play() and report_errors(). The host and its streams hold one
 * Shared together, so a stream can outlive the host. Each stream lists its own record there when
 * built and removes it when destroyed. Where both locks are needed, `running` is taken before
 * `mutex`, and callbacks run with only `running` held. A callback must therefore not destroy a
 * stream or drive the host again, as it would wait for itself.
 */
#include "tests/support/audio/buffer_host.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quor::testing::audio {
namespace {

using platform::audio::Device;
using platform::audio::InputCallbacks;
using platform::audio::OutputCallbacks;
using platform::audio::Stream;

// Index into the two-element arrays of Shared. The BufferHost constructor writes 0 and 1 directly
// and relies on the same order.
int slot(Direction d) { return d == Direction::kInput ? 0 : 1; }

// Clamps first, because converting a float outside the 16-bit range is undefined. 1.5 becomes
// 32767, -1 becomes -32767, and 0.5 is cut from 16383.5 to 16383.
std::int16_t to_i16(float x) {
  return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

// `mutex` guards the script, the input position and the two stream lists. `open` does not own its
// entries: they point into living BufferStreams, which is why a stream has to remove itself.
struct BufferHost::Shared {
  struct Open {
    Direction direction;
    std::string name;
    StreamConfig config;
    InputCallbacks in;
    OutputCallbacks out;
    bool started = false;
  };

  mutable std::mutex mutex;
  // Signals both released opens and closed streams, so it is notified with notify_all and each
  // waiter checks its own condition.
  mutable std::condition_variable changed;
  std::vector<ScriptedDevice> devices;
  std::optional<std::string> default_name[2];
  bool listing_fails[2] = {false, false};
  bool held = false;
  std::vector<float> input;
  // Counts samples, not frames, and stops at the end of `input`.
  std::size_t input_at = 0;
  std::vector<Open*> open;
  std::vector<std::string> closed;
  // Held while a callback runs and while a stream goes, so a stream is never
  // closed under its own callback.
  std::mutex running;

  // The last started stream of a direction; the caller holds `mutex`.
  Open* started(Direction direction) {
    // Searches from the back, so among several started streams the one opened latest wins,
    // whatever order they were started in.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if ((*it)->direction == direction && (*it)->started) return *it;
    return nullptr;
  }
};

namespace {

class BufferStream final : public Stream {
 public:
  BufferStream(std::shared_ptr<BufferHost::Shared> shared, BufferHost::Shared::Open open, bool start_fails)
      : shared_(std::move(shared)), open_(std::move(open)), start_fails_(start_fails) {
    std::lock_guard lock(shared_->mutex);
    // Listed before it is started, so it already counts in open_streams() and hears
    // report_errors(). The address stays good because open_ is a member of this stream.
    shared_->open.push_back(&open_);
  }
  ~BufferStream() override {
    // Waits for a running callback to end before the record goes. Taking `mutex` first would
    // reverse the order used by feed() and play() and could deadlock.
    std::lock_guard running(shared_->running);
    std::lock_guard lock(shared_->mutex);
    std::erase(shared_->open, &open_);
    shared_->closed.push_back((open_.direction == Direction::kInput ? "input " : "output ") + open_.name);
    shared_->changed.notify_all();
  }
  Status start() override {
    // After a failed start the stream stays listed but not started, so feed() and play() pass it
    // over until it is destroyed.
    if (start_fails_) return fail("the device would not start");
    std::lock_guard lock(shared_->mutex);
    open_.started = true;
    return ok();
  }

 private:
  std::shared_ptr<BufferHost::Shared> shared_;
  BufferHost::Shared::Open open_;
  bool start_fails_;
};

}  // namespace

BufferHost::BufferHost(std::vector<ScriptedDevice> devices) : shared_(std::make_shared<Shared>()) {
  shared_->devices = std::move(devices);
  for (const auto& d : shared_->devices) {
    // The first device that offers a direction becomes its default, and one that offers both can
    // be the default twice.
    if (d.input && !shared_->default_name[0]) shared_->default_name[0] = d.name;
    if (d.output && !shared_->default_name[1]) shared_->default_name[1] = d.name;
  }
}

// Lets held opens go on, which would otherwise wait for a release that can no longer come.
BufferHost::~BufferHost() { release_opens(); }

void BufferHost::set_default(Direction direction, std::optional<std::string> name) {
  std::lock_guard lock(shared_->mutex);
  shared_->default_name[slot(direction)] = std::move(name);
}

void BufferHost::fail_listing(Direction direction) {
  std::lock_guard lock(shared_->mutex);
  // Nothing clears this flag, so the listing fails for the rest of the host's life.
  shared_->listing_fails[slot(direction)] = true;
}

void BufferHost::hold_opens() {
  std::lock_guard lock(shared_->mutex);
  shared_->held = true;
}

void BufferHost::release_opens() {
  std::lock_guard lock(shared_->mutex);
  shared_->held = false;
  shared_->changed.notify_all();
}

void BufferHost::set_input(std::vector<float> samples) {
  std::lock_guard lock(shared_->mutex);
  shared_->input = std::move(samples);
  shared_->input_at = 0;
}

bool BufferHost::feed(std::size_t frames) {
  // Held until the callback returns: it keeps `stream` valid after `mutex` is let go below.
  std::lock_guard running(shared_->running);
  Shared::Open* stream = nullptr;
  std::vector<float> block;
  {
    std::lock_guard lock(shared_->mutex);
    stream = shared_->started(Direction::kInput);
    if (!stream) return false;
    // 480 frames of stereo make 960 samples. With 100 input samples left, the first 100 are filled
    // and the other 860 stay silent.
    block.assign(frames * stream->config.channels, 0.0f);
    for (float& x : block)
      if (shared_->input_at < shared_->input.size()) x = shared_->input[shared_->input_at++];
  }
  // The callback that is set decides the sample type here, not the format in the config. Without
  // an f32 callback the i16 one must be set.
  if (stream->in.f32) {
    stream->in.f32(block);
  } else {
    std::vector<std::int16_t> pcm(block.size());
    std::transform(block.begin(), block.end(), pcm.begin(), to_i16);
    stream->in.i16(pcm);
  }
  return true;
}

std::optional<std::vector<float>> BufferHost::play(std::size_t frames) {
  std::lock_guard running(shared_->running);
  Shared::Open* stream = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    stream = shared_->started(Direction::kOutput);
    if (!stream) return std::nullopt;
  }
  // Starts silent, so whatever the callback leaves unwritten is heard as silence.
  std::vector<float> out(frames * stream->config.channels, 0.0f);
  if (stream->out.f32) {
    stream->out.f32(out);
  } else {
    std::vector<std::int16_t> pcm(out.size(), 0);
    stream->out.i16(pcm);
    // Uses the same scale as to_i16, so 32767 comes back as 1.0.
    std::transform(pcm.begin(), pcm.end(), out.begin(), [](std::int16_t s) { return s / 32767.0f; });
  }
  return out;
}

std::size_t BufferHost::open_streams() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open.size();
}

std::vector<std::string> BufferHost::closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

bool BufferHost::wait_for_closed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // Counts all streams closed so far, so it returns at once if enough had closed before the call.
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->closed.size() >= count; });
}

void BufferHost::report_errors(const std::string& text) {
  std::lock_guard running(shared_->running);
  std::vector<Shared::Open*> open;
  {
    std::lock_guard lock(shared_->mutex);
    // Copied so that the callbacks run without `mutex`; `running` keeps the copied pointers valid.
    open = shared_->open;
  }
  for (auto* s : open) {
    const auto& report = s->direction == Direction::kInput ? s->in.error : s->out.error;
    if (report) report(text);
  }
}

Result<std::vector<Device>> BufferHost::devices(Direction direction) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->listing_fails[slot(direction)]) return fail("the device list cannot be read");
  std::vector<Device> out;
  for (std::size_t i = 0; i < shared_->devices.size(); ++i) {
    const auto& d = shared_->devices[i];
    // The index is the position in the whole script, not in this filtered list: a speaker listed
    // after a microphone gets 1 even as the only output. The other calls look devices up by it.
    if (direction == Direction::kInput ? d.input : d.output) out.push_back({static_cast<int>(i), d.name});
  }
  return out;
}

Result<std::size_t> BufferHost::configuration_count(const Device& device, Direction) {
  std::lock_guard lock(shared_->mutex);
  // at() throws for an index outside the script.
  return shared_->devices.at(device.index).configurations;
}

std::optional<Device> BufferHost::default_device(Direction direction) {
  std::lock_guard lock(shared_->mutex);
  const auto& name = shared_->default_name[slot(direction)];
  if (!name) return std::nullopt;
  for (std::size_t i = 0; i < shared_->devices.size(); ++i) {
    const auto& d = shared_->devices[i];
    // The name alone is not enough: a default that no longer matches a device offering this
    // direction gives none. Of two devices with the same name, the first is taken.
    if (d.name == *name && (direction == Direction::kInput ? d.input : d.output))
      return Device{static_cast<int>(i), d.name};
  }
  return std::nullopt;
}

Result<StreamConfig> BufferHost::default_config(const Device& device, Direction) {
  std::lock_guard lock(shared_->mutex);
  return shared_->devices.at(device.index).config;
}

namespace {

template <class Callbacks>
Result<std::unique_ptr<Stream>> open_stream(const std::shared_ptr<BufferHost::Shared>& shared, const Device& device,
                                            const StreamConfig& config, Direction direction, Callbacks callbacks) {
  ScriptedDevice scripted;
  {
    std::unique_lock lock(shared->mutex);
    // The wait releases `mutex`, so the test can use the host while an open hangs.
    shared->changed.wait(lock, [&] { return !shared->held; });
    scripted = shared->devices.at(device.index);
  }
  // Looked at after the wait, so one open can be made to hang and then fail.
  if (scripted.open_error) return fail(*scripted.open_error);
  if (config.format != SampleFormat::kF32 && config.format != SampleFormat::kI16)
    return fail("buffer streams carry f32 or i16 samples");
  BufferHost::Shared::Open open{direction, scripted.name, config, {}, {}, false};
  // Fills the callbacks of one direction and leaves the others empty, so `direction` must agree
  // with the callback type, as it does in both callers.
  if constexpr (std::is_same_v<Callbacks, InputCallbacks>) open.in = std::move(callbacks);
  else open.out = std::move(callbacks);
  return std::unique_ptr<Stream>(std::make_unique<BufferStream>(shared, std::move(open), scripted.start_fails));
}

}  // namespace

Result<std::unique_ptr<Stream>> BufferHost::open_input(const Device& device, const StreamConfig& config,
                                                       InputCallbacks callbacks) {
  return open_stream(shared_, device, config, Direction::kInput, std::move(callbacks));
}

Result<std::unique_ptr<Stream>> BufferHost::open_output(const Device& device, const StreamConfig& config,
                                                        OutputCallbacks callbacks) {
  return open_stream(shared_, device, config, Direction::kOutput, std::move(callbacks));
}

}  // namespace quor::testing::audio
