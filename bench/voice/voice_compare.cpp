// The voice service's sending paths on loopback, each beside the bare work
// it wraps, in one run:
//  (a) one sender, nine receivers: send_audio against a loop sending the
//      same datagrams on connections to the same nine;
//  (b) a carried call: send_audio sealing for the carrier against a bare
//      ChaCha20-Poly1305 seal and send of the same frame;
//  (c) 30 fps video to three peers: send_video against plain uni-stream
//      writes of the same chunks, both received and read whole.
// (a) and (b) count the sending thread's CPU per second of audio (50 frames);
// (c) counts the process's CPU per second of video. Ratios near 1 are the aim.
// Usage: voice_compare [seconds of audio, default 60]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "core/callseal.h"
#include "core/crypto.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/node.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/voice.h"
#include "tests/support/net/loopback_addr.h"

using namespace quor;
namespace net = platform::net;
namespace runtime = platform::runtime;
using namespace std::chrono_literals;

namespace {

constexpr char kSinkAlpn[] = "bench/sink";
constexpr std::size_t kOpusFrame = 80;      // a 32 kbit/s frame of 20 ms
constexpr std::size_t kVideoChunk = 30'000;  // one camera frame

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads whatever arrives and drops it, as a voice receiver does with what
// is not for it.
class Sink final : public net::ProtocolHandler {
 public:
  explicit Sink(runtime::Executor executor) : executor_(std::move(executor)) {}
  runtime::Task<Status> accept(net::Connection connection) override {
    runtime::spawn(executor_, datagrams(connection));
    for (;;) {
      auto stream = co_await connection.accept_uni();
      if (!stream) co_return ok();
      auto chunk = co_await stream->read_to_end(p2p::voice::kVideoLimit);
      (void)chunk;
    }
  }

 private:
  static runtime::Task<void> datagrams(net::Connection connection) {
    for (;;) {
      auto got = co_await connection.read_datagram();
      if (!got) co_return;
    }
  }
  runtime::Executor executor_;
};

struct Device {
  net::Endpoint endpoint;
  net::Router router;
  std::shared_ptr<p2p::voice::Voice> voice;
};

Device start_device(const runtime::Runtime& rt) {
  Device d;
  auto bound = rt.block_on(net::Endpoint::bind(rt.executor(), {}));
  if (!bound) {
    std::fprintf(stderr, "bind: %s\n", bound.error().message().c_str());
    std::exit(1);
  }
  d.endpoint = *bound;
  d.voice = p2p::voice::Voice::create(rt.executor(), d.endpoint, d.endpoint.node_id());
  net::Router::Builder router(d.endpoint);
  router.accept(p2p::kVoiceAlpn, d.voice);
  router.accept(kSinkAlpn, std::make_shared<Sink>(rt.executor()));
  d.router = router.spawn();
  return d;
}

net::Connection sink_line(const runtime::Runtime& rt, Device& from, Device& to) {
  auto connected = rt.block_on(from.endpoint.connect(quor::testing::loopback_addr(to.endpoint), kSinkAlpn));
  if (!connected) {
    std::fprintf(stderr, "connect: %s\n", connected.error().message().c_str());
    std::exit(1);
  }
  return *connected;
}

Bytes frame_bytes() {
  Bytes frame(kOpusFrame);
  core::crypto::random_bytes(frame);
  return frame;
}

// Thread CPU of `frames` calls of `step`, per second of audio.
template <class F>
double audio_cpu(int frames, F&& step) {
  const double before = cpu_seconds(RUSAGE_THREAD);
  for (int i = 0; i < frames; ++i) step(static_cast<std::uint32_t>(i));
  return (cpu_seconds(RUSAGE_THREAD) - before) / (frames / 50.0);
}

// Process CPU over `seconds` of 30 calls a second, per second.
template <class F>
double paced_cpu(int seconds, F&& step) {
  const double before = cpu_seconds(RUSAGE_SELF);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < seconds * 30; ++i) {
    step(static_cast<std::uint32_t>(i));
    next += std::chrono::milliseconds(1000) / 30;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(300ms);  // what is in flight arrives
  return (cpu_seconds(RUSAGE_SELF) - before) / seconds;
}

// Both sides in turn, five rounds of `frames / 5`; the median of each, so a
// busy moment of the machine falls on one round of one side at most.
template <class F, class G>
std::pair<double, double> interleaved(int frames, F&& ours, G&& bare) {
  std::vector<double> a, b;
  for (int round = 0; round < 5; ++round) {
    a.push_back(audio_cpu(frames / 5, ours));
    b.push_back(audio_cpu(frames / 5, bare));
  }
  return {bench::median(a), bench::median(b)};
}

void report(const char* what, double ours, double bare) {
  std::printf("%-44s %9.3f ms  bare %9.3f ms  ratio %.2f\n", what, ours * 1000, bare * 1000, ours / bare);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int frames = seconds * 50;
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 4});
  bench::print_load_average();

  Device sender = start_device(rt);
  std::vector<Device> receivers;
  for (int i = 0; i < 9; ++i) receivers.push_back(start_device(rt));
  for (auto& r : receivers) {
    sender.endpoint.add_node_addr(quor::testing::loopback_addr(r.endpoint));
    r.endpoint.add_node_addr(quor::testing::loopback_addr(sender.endpoint));
  }
  const std::string ns = "bench-namespace";
  const core::claim::LiveChannel room{"room", "Room", "host"};
  sender.voice->set_call(ns, room);
  for (auto& r : receivers) {
    r.voice->set_call(ns, room);
    (void)rt.block_on(sender.voice->dial(r.endpoint.node_id(), ns));
  }
  // Every receiver has told the sender where it is.
  for (int i = 0; i < 500; ++i) {
    bool all = true;
    for (auto& r : receivers) {
      auto state = sender.voice->peer_state(r.endpoint.node_id());
      all = all && state && state->channel_id == room.id;
    }
    if (all) break;
    std::this_thread::sleep_for(10ms);
  }
  const Bytes frame = frame_bytes();

  // (a) Nine peers.
  std::vector<net::Connection> lines;
  for (auto& r : receivers) lines.push_back(sink_line(rt, sender, r));
  const auto [direct, bare_direct] = interleaved(frames, [&](std::uint32_t seq) { sender.voice->send_audio(seq, frame); }, [&](std::uint32_t seq) {
    Bytes datagram;
    datagram.reserve(5 + frame.size());
    datagram.push_back(0xA0);
    for (int shift = 0; shift < 32; shift += 8) datagram.push_back(static_cast<std::uint8_t>(seq >> shift));
    datagram.insert(datagram.end(), frame.begin(), frame.end());
    for (auto& line : lines) (void)line.send_datagram(datagram);
  });

  // (b) Carried: the sender leaves its channel and a carrier takes the frames.
  sender.voice->leave();
  auto carried = std::make_unique<p2p::voice::forward::Forward>();
  carried->connection = lines.front();
  carried->namespace_id = ns;
  carried->channel_id = room.id;
  carried->key = core::callseal::SendingKey::generate(0);
  const auto key = carried->key;
  sender.voice->swap_carried(std::move(carried));
  std::uint32_t bare_counter = 0;
  const auto [sealed, bare_sealed] = interleaved(frames, [&](std::uint32_t seq) { sender.voice->send_audio(seq, frame); }, [&](std::uint32_t) {
    const std::uint32_t counter = ++bare_counter;
    const std::uint8_t header[6] = {0xA1, key.id, static_cast<std::uint8_t>(counter >> 24),
                                    static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 8),
                                    static_cast<std::uint8_t>(counter)};
    Bytes datagram(header, header + 6);
    const Bytes box = core::crypto::aead_seal(key.key, core::callseal::nonce(1, key.id, counter), frame, header);
    datagram.insert(datagram.end(), box.begin(), box.end());
    (void)lines.front().send_datagram(datagram);
  });
  (void)sender.voice->swap_carried(nullptr);

  // (c) Video to three peers, 30 chunks a second.
  const int video_seconds = std::max(3, seconds / 10);
  sender.voice->set_call(ns, room);
  sender.voice->announce();
  std::this_thread::sleep_for(200ms);
  for (std::size_t i = 3; i < receivers.size(); ++i) receivers[i].voice->leave();
  std::this_thread::sleep_for(200ms);
  (void)sender.voice->start_video();
  Bytes chunk(kVideoChunk);
  core::crypto::random_bytes(chunk);
  const double video = paced_cpu(video_seconds, [&](std::uint32_t) { (void)sender.voice->send_video(0, true, chunk); });
  auto framed = std::make_shared<const Bytes>(chunk);
  const double bare_video = paced_cpu(video_seconds, [&](std::uint32_t) {
    for (std::size_t i = 0; i < 3; ++i)
      rt.spawn([](net::Connection line, std::shared_ptr<const Bytes> bytes) -> runtime::Task<void> {
        auto stream = co_await line.open_uni();
        if (!stream) co_return;
        if (co_await stream->write_all(*bytes)) (void)stream->finish();
      }(lines[i], framed));
  });

  std::printf("%d s of audio, %d s of video, loopback\n", seconds, video_seconds);
  report("(a) send_audio to 9 peers, CPU per audio s", direct, bare_direct);
  report("(b) carried seal + send, CPU per audio s", sealed, bare_sealed);
  report("(c) 30 fps video to 3 peers, CPU per s", video, bare_video);
  bench::print_load_average();
  for (auto& r : receivers) (void)rt.block_on(r.router.shutdown());
  (void)rt.block_on(sender.router.shutdown());
  return 0;
}
