#include "tests/support/shell/sound_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

namespace quor::testing::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRate = 48000;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// A pipe write no larger than this is taken whole or refused, never split
// inside a frame.
constexpr std::int64_t kFramesPerWrite = 4096 / kFrameBytes;
constexpr int kBlockFrames = kRate / 50;
// The speakers' pace is the reader's: a copy that stops playing for a while
// does not earn a burst of unpaced reading later.
constexpr std::int64_t kMostBehind = kRate / 10;
// Small pipes keep the microphone's sound fresh and the speakers paced.
constexpr int kPipeBytes = 16384;
constexpr auto kTick = std::chrono::milliseconds(10);

// The default device: each direction a plug to 48 kHz stereo float over the
// `file` plugin on the `null` device, which moves samples between the pipe
// and the copy as fast as they can be read or written; the pipes set the
// pace.
std::string asoundrc(const fs::path& microphone, const fs::path& speakers) {
  auto direction = [](const std::string& files) {
    return "    type plug\n"
           "    slave {\n"
           "      pcm { type file; slave.pcm \"null\"; " + files + " format \"raw\" }\n"
           "      format FLOAT_LE\n"
           "      rate 48000\n"
           "      channels 2\n"
           "    }\n";
  };
  return "# The end-to-end run's stand-in sound card.\n"
         "pcm.!default {\n"
         "  type asym\n"
         "  capture.pcm {\n" +
         direction("file \"/dev/null\"; infile \"" + microphone.string() + "\";") +
         "  }\n"
         "  playback.pcm {\n" +
         direction("file \"" + speakers.string() + "\";") +
         "  }\n"
         "}\n";
}

// The pipe at `path`, made afresh and held open for reading and writing, so
// that the copy's opens never wait for this side and its writes never fail.
Result<int> open_pipe(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (mkfifo(path.c_str(), 0600) != 0) return fail("could not make " + path.string() + ": " + std::strerror(errno));
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("could not open " + path.string() + ": " + std::strerror(errno));
  (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
  return fd;
}

}  // namespace

Result<std::unique_ptr<SoundCard>> SoundCard::install(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home, ec);
  const fs::path microphone = home / "microphone.pipe";
  const fs::path speakers = home / "speakers.pipe";
  // The page's own sounds go through WebKit's OpenAL, which cannot drive
  // this device and stops the page trying; they are not what a card is
  // for here, so OpenAL gets its silent output instead.
  for (const auto& [file, text] : {std::pair{".asoundrc", asoundrc(microphone, speakers)},
                                   std::pair{".alsoftrc", std::string("[general]\ndrivers = null\n")}}) {
    std::ofstream out(home / file);
    out << text;
    if (!out) return fail("could not write " + (home / file).string());
  }
  const int mic = QUOR_TRY(open_pipe(microphone));
  auto spk = open_pipe(speakers);
  if (!spk) {
    close(mic);
    return fail(spk.error());
  }
  std::unique_ptr<SoundCard> card(new SoundCard(mic, *spk));
  card->clock_ = std::thread([raw = card.get()] { raw->run(); });
  return card;
}

SoundCard::~SoundCard() {
  stop_ = true;
  if (clock_.joinable()) clock_.join();
  close(microphone_);
  close(speakers_);
}

void SoundCard::hear(std::vector<float> mono) {
  std::lock_guard lock(mutex_);
  heard_ = std::move(mono);
  heard_at_ = 0;
}

float SoundCard::loudest_played() {
  std::lock_guard lock(mutex_);
  return std::exchange(loudest_, 0.0f);
}

bool SoundCard::wait_for_playback_above(float rms, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return played_.wait_for(lock, limit, [&] { return loudest_ > rms; });
}

void SoundCard::run() {
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (!stop_) {
    next += kTick;
    std::this_thread::sleep_until(next);
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(next - start).count();
    const std::int64_t due = elapsed * kRate / 1000000;
    feed_microphone(due);
    drain_speakers(due);
  }
}

void SoundCard::feed_microphone(std::int64_t due) {
  std::vector<float> buffer;
  while (fed_ < due) {
    const std::int64_t frames = std::min(due - fed_, kFramesPerWrite);
    buffer.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
    {
      std::lock_guard lock(mutex_);
      if (!heard_.empty()) {
        for (std::int64_t i = 0; i < frames; ++i) {
          const float s = heard_[heard_at_];
          heard_at_ = (heard_at_ + 1) % heard_.size();
          buffer[2 * i] = buffer[2 * i + 1] = s;
        }
      }
    }
    // Refused when the copy is not recording or has fallen behind: what a
    // microphone hears then is lost, as on a real card.
    if (write(microphone_, buffer.data(), buffer.size() * sizeof(float)) < 0) {
      fed_ = due;
      return;
    }
    fed_ += frames;
  }
}

void SoundCard::drain_speakers(std::int64_t due) {
  drained_ = std::max(drained_, due - kMostBehind);
  char buffer[4096];
  while (drained_ < due) {
    const std::size_t want = std::min<std::size_t>(sizeof(buffer), (due - drained_) * kFrameBytes - partial_.size());
    const ssize_t got = read(speakers_, buffer, want);
    if (got <= 0) return;
    partial_.insert(partial_.end(), buffer, buffer + got);
    const std::size_t frames = partial_.size() / kFrameBytes;
    for (std::size_t i = 0; i < frames; ++i) {
      float left, right;
      std::memcpy(&left, &partial_[i * kFrameBytes], sizeof(float));
      std::memcpy(&right, &partial_[i * kFrameBytes + sizeof(float)], sizeof(float));
      const double mono = (double(left) + right) / 2;
      block_energy_ += mono * mono;
      if (++block_frames_ < kBlockFrames) continue;
      const auto rms = static_cast<float>(std::sqrt(block_energy_ / kBlockFrames));
      block_energy_ = 0;
      block_frames_ = 0;
      {
        std::lock_guard lock(mutex_);
        loudest_ = std::max(loudest_, rms);
      }
      played_.notify_all();
    }
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(frames * kFrameBytes));
    drained_ += static_cast<std::int64_t>(frames);
  }
}

}  // namespace quor::testing::shell
