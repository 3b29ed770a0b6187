// The audio engine's two hot paths on the same spoken input, each beside
// the codec's own cost, in one run:
//  (a) capture: 20 ms blocks through gain, the high-pass filter, voice
//      processing (off, then on), the voice gate, the Opus encoder and the
//      carrier's seal, against a bare libopus encoding loop and opusenc on
//      the same samples;
//  (b) playback: ten peers' packets through the mixer (decode, queue, mix)
//      against ten bare libopus decoding loops and opusdec run ten times.
// CPU per second of audio; the external tools' CPU is what their processes
// used. Each in-process figure is the median of five interleaved rounds, and
// each ratio the median of the rounds' own ratios, so that a busy moment of
// the machine weighs on one round alone.
// Usage: audio_compare [seconds of speech, default 60]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "core/callseal.h"
#include "platform/audio/opus.h"
#include "platform/audio/processor.h"
#include "platform/runtime/channel.h"
#include "src/audio.h"
#include "src/audio/capture.h"
#include "src/audio/locked_processor.h"
#include "src/audio/playback.h"
#include "tests/support/audio/speech.h"
#include "tests/support/audio/wav.h"

using namespace quor;
namespace opus = platform::audio::opus;

namespace {

constexpr std::size_t kFrame = audio::kFrameSamples;

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::int16_t to_i16(float x) { return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f); }

// Capture on `samples` with the processor switches given; CPU of the calling
// thread, and the packets it made.
double capture_cpu(const std::vector<float>& samples, bool processing, std::vector<audio::AudioPacket>& packets) {
  auto controls = std::make_shared<audio::CaptureControls>();
  controls->vad_auto = false;
  controls->vad_threshold = 0.0f;  // every frame goes out, as for the codec alone
  auto [tx, rx] = platform::runtime::channel<audio::AudioPacket>(audio::kPacketQueue);
  auto processor = std::make_shared<audio::LockedProcessor>(*platform::audio::Processor::create(processing, processing));
  audio::Capture capture(*opus::Encoder::create(), controls, processor, std::make_shared<audio::Playback>(),
                         std::move(tx), 1, 48000);
  const auto key = core::callseal::SendingKey::generate(0);
  std::uint32_t counter = 0;
  std::size_t sealed_bytes = 0;
  packets.clear();
  const double before = cpu_seconds(RUSAGE_THREAD);
  for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
    capture.process(std::span(samples).subspan(at, kFrame));
    while (auto packet = rx.try_recv()) {
      sealed_bytes += core::callseal::seal_audio(key, ++counter, packet->payload).size();
      packets.push_back(*std::move(packet));
    }
  }
  const double used = cpu_seconds(RUSAGE_THREAD) - before;
  if (sealed_bytes == 0) std::fprintf(stderr, "capture made no packets\n");
  return used;
}

double bare_encode_cpu(const std::vector<float>& samples) {
  auto encoder = *opus::Encoder::create();
  (void)encoder.set_bitrate(32000);
  std::array<std::int16_t, kFrame> pcm{};
  std::array<std::uint8_t, opus::kMaxPacket> out{};
  const double before = cpu_seconds(RUSAGE_THREAD);
  for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
    for (std::size_t i = 0; i < kFrame; ++i) pcm[i] = to_i16(samples[at + i]);
    (void)encoder.encode(pcm, out);
  }
  return cpu_seconds(RUSAGE_THREAD) - before;
}

double mixer_cpu(const std::vector<audio::AudioPacket>& packets, int peers) {
  audio::Playback playback;
  std::vector<audio::PeerId> ids(peers);
  for (int p = 0; p < peers; ++p) ids[p][0] = static_cast<std::uint8_t>(p + 1);
  std::array<std::int16_t, kFrame> block{};
  const double before = cpu_seconds(RUSAGE_THREAD);
  for (const auto& packet : packets) {
    for (const auto& id : ids) playback.receive_frame(id, packet.sequence, packet.payload);
    playback.mix(block);
  }
  return cpu_seconds(RUSAGE_THREAD) - before;
}

double bare_decode_cpu(const std::vector<audio::AudioPacket>& packets, int peers) {
  std::vector<opus::Decoder> decoders;
  for (int p = 0; p < peers; ++p) decoders.push_back(*opus::Decoder::create());
  std::array<std::int16_t, kFrame> pcm{};
  const double before = cpu_seconds(RUSAGE_THREAD);
  for (const auto& packet : packets)
    for (auto& decoder : decoders) (void)decoder.decode(packet.payload, pcm);
  return cpu_seconds(RUSAGE_THREAD) - before;
}

// CPU the children of `command` used.
double tool_cpu(const std::string& command) {
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return -1;
  }
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

void report(const char* what, double cpu, double audio_seconds) {
  std::printf("%-60s %8.2f ms per audio s\n", what, cpu * 1000 / audio_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (!testing::audio::speech_tools_present()) {
    std::fprintf(stderr, "espeak-ng and sox are needed for the spoken input\n");
    return 1;
  }
  bench::print_load_average();
  return bench::in_scratch_dir("audio-compare", [&](const std::filesystem::path& dir) {
    auto said = testing::audio::speech(
        "the quick brown fox jumps over the lazy dog while five boxing wizards jump quickly", dir);
    if (!said) {
      std::fprintf(stderr, "speech: %s\n", said.error().message().c_str());
      return 1;
    }
    std::vector<float> samples;
    while (samples.size() < static_cast<std::size_t>(seconds) * 48000)
      samples.insert(samples.end(), said->samples.begin(), said->samples.end());
    samples.resize(static_cast<std::size_t>(seconds) * 48000);
    const std::filesystem::path wav = dir / "speech.wav";
    const std::filesystem::path encoded = dir / "speech.opus";
    if (!testing::audio::write_wav(wav, {48000, 1, samples})) return 1;

    // Each side in turn, five rounds; the median of each, so a busy moment of
    // the machine falls on one round of one side at most.
    constexpr int kRounds = 5;
    std::vector<audio::AudioPacket> packets;
    std::vector<double> off, on, bare_encode, mixed, bare_decode, off_ratio, mixed_ratio;
    for (int round = 0; round < kRounds; ++round) {
      off.push_back(capture_cpu(samples, false, packets));
      bare_encode.push_back(bare_encode_cpu(samples));
      on.push_back(capture_cpu(samples, true, packets));
      off_ratio.push_back(off.back() / bare_encode.back());
    }
    const double opusenc = tool_cpu("opusenc --quiet --bitrate 32 --framesize 20 --hard-cbr '" + wav.string() + "' '" +
                                    encoded.string() + "'");
    (void)capture_cpu(samples, false, packets);
    for (int round = 0; round < kRounds; ++round) {
      mixed.push_back(mixer_cpu(packets, 10));
      bare_decode.push_back(bare_decode_cpu(packets, 10));
      mixed_ratio.push_back(mixed.back() / bare_decode.back());
    }
    double opusdec = 0;
    for (int i = 0; i < 10; ++i)
      opusdec += tool_cpu("opusdec --quiet '" + encoded.string() + "' '" + (dir / "out.wav").string() + "'");

    std::printf("%d s of speech, %zu packets\n", seconds, packets.size());
    const double off_cpu = bench::median(off), on_cpu = bench::median(on);
    const double encode_cpu = bench::median(bare_encode), mixed_cpu = bench::median(mixed);
    const double decode_cpu = bench::median(bare_decode);
    report("(a) capture, processing off (gain, filter, gate, Opus, seal)", off_cpu, seconds);
    report("(a) capture, processing on", on_cpu, seconds);
    report("    bare libopus encoding", encode_cpu, seconds);
    report("    opusenc (whole process)", opusenc, seconds);
    std::printf("    off / bare libopus %.2f; processing's share when on %.0f%%\n", bench::median(off_ratio),
                100 * (on_cpu - off_cpu) / on_cpu);
    report("(b) mixer, 10 peers (decode, queue, mix)", mixed_cpu, seconds);
    report("    bare libopus decoding x10", decode_cpu, seconds);
    report("    opusdec x10 (whole processes)", opusdec, seconds);
    std::printf("    mixer / bare libopus %.2f\n", bench::median(mixed_ratio));
    bench::print_load_average();
    return 0;
  });
}
