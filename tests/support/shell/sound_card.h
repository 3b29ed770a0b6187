// A stand-in sound card for one copy of the application, on machines with no
// sound hardware: the copy's ALSA default device (its home's .asoundrc)
// records from one named pipe and plays into another, and this side feeds
// and drains both at a real card's pace (48 kHz, stereo, 32-bit float), so
// what the copy hears and plays can be set and measured.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result.h"

namespace quor::testing::shell {

class SoundCard {
 public:
  // Writes `home`/.asoundrc and makes the pipes beside it; call it before
  // the copy starts, and keep the card until the copy has ended (a copy
  // that opens the microphone with no card behind it waits for one).
  static Result<std::unique_ptr<SoundCard>> install(const std::filesystem::path& home);
  SoundCard(const SoundCard&) = delete;
  SoundCard& operator=(const SoundCard&) = delete;
  ~SoundCard();

  // What the microphone hears from now on, 48 kHz mono, over and over;
  // silence until it is set.
  void hear(std::vector<float> mono);

  // The loudest 20 ms the speakers have played since the last call (RMS of
  // the mono mix); it starts counting afresh.
  float loudest_played();
  // Waits until the speakers play 20 ms louder than `rms`; false when they
  // have not within `limit`.
  bool wait_for_playback_above(float rms, std::chrono::milliseconds limit);

 private:
  SoundCard(int microphone, int speakers) : microphone_(microphone), speakers_(speakers) {}
  void run();
  void feed_microphone(std::int64_t due);
  void drain_speakers(std::int64_t due);

  const int microphone_;
  const int speakers_;

  std::mutex mutex_;
  std::condition_variable played_;
  std::vector<float> heard_;  // guarded by mutex_
  std::size_t heard_at_ = 0;  // guarded by mutex_: the next sample of `heard_`
  float loudest_ = 0;         // guarded by mutex_

  // The clock thread's own.
  std::int64_t fed_ = 0;        // frames written to the microphone
  std::int64_t drained_ = 0;    // frames read from the speakers
  std::vector<char> partial_;   // bytes of a frame not yet whole
  double block_energy_ = 0;
  int block_frames_ = 0;

  std::atomic<bool> stop_{false};
  std::thread clock_;
};

}  // namespace quor::testing::shell
