// A call whose only path loses a share of its packets each way: speech
// still plays, and the link watch lowers the bitrate and reports the loss,
// on a direct link and on a carried call's link to its carrier. The devices
// run without local discovery, so nothing finds a way around the lossy
// forwarder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/audio.h"
#include "src/p2p/node.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/voice.h"
#include "tests/support/audio/buffer_host.h"
#include "tests/support/net/lossy_udp.h"
#include "tests/support/standard/media_node.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using quor::testing::audio::BufferHost;

struct LossyDevice {
  platform::net::Endpoint endpoint;
  platform::net::Router router;
  std::shared_ptr<Voice> voice;
  std::shared_ptr<BufferHost> host;
};

class LossyCallTest : public ::testing::Test {
 protected:
  LossyDevice start_device() {
    LossyDevice d;
    auto bound = rt.block_on(platform::net::Endpoint::bind(rt.executor(), {}));
    EXPECT_TRUE(bound) << bound.error().message();
    d.endpoint = *bound;
    d.voice = Voice::create(rt.executor(), d.endpoint, d.endpoint.node_id());
    platform::net::Router::Builder router(d.endpoint);
    router.accept(kVoiceAlpn, d.voice);
    d.router = router.spawn();
    d.host = std::make_shared<BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
        {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
    d.voice->set_audio_host({d.host});
    d.voice->set_capture({.mic_gain = 1.0f, .vad_sensitivity = 0.5f, .vad_threshold = 0.0f, .vad_auto = false});
    d.voice->remember_processing(false, false);
    return d;
  }
  // `d` speaks a tone at the capture pace for up to `limit`, until `done`
  // (asked after each 20 ms block) answers true; whether it did.
  template <class F>
  bool speak(LossyDevice& d, std::chrono::milliseconds limit, F done) {
    std::vector<float> tone(48000 * (limit.count() / 1000 + 1));
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.4f * std::sin(2 * std::numbers::pi_v<float> * 300 * i / 48000);
    d.host->set_input(std::move(tone));
    const auto until = std::chrono::steady_clock::now() + limit;
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
      EXPECT_TRUE(d.host->feed(960));
      if (done()) return true;
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
    return false;
  }
  void TearDown() override {
    for (auto* d : {&a, &b}) {
      if (!d->voice) continue;
      d->voice->leave();
      (void)rt.block_on(d->router.shutdown());
      rt.block_on(d->endpoint.close());
    }
    rt.shutdown();
  }
  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 4}};
  LossyDevice a, b;
};

TEST_F(LossyCallTest, SpeechPlaysAndTheBitrateFollowsALossyLink) {
  a = start_device();
  b = start_device();
  platform::net::SocketAddr b_v4;
  for (const auto& s : b.endpoint.bound_sockets())
    if (s.address().is_v4()) b_v4 = platform::net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), s.port());
  auto shim = quor::testing::LossyUdp::start(rt.executor(), b_v4,
                                             quor::testing::LossyPath{.loss = 0.1, .delay_share = 0.1});
  platform::net::NodeAddr via_shim;
  via_shim.node_id = b.endpoint.node_id();
  via_shim.direct_addresses = {shim->local_addr()};
  a.endpoint.add_node_addr(via_shim);

  const std::string ns = "lossy-namespace";
  const core::claim::LiveChannel room{"room-1", "Room", "host"};
  ASSERT_TRUE(rt.block_on(b.voice->join(ns, room, {})));
  ASSERT_TRUE(rt.block_on(a.voice->join(ns, room, {platform::net::node_id_text(b.endpoint.node_id())})));
  auto both = [&] {
    return a.voice->participants(ns, room.id).size() == 2 && b.voice->participants(ns, room.id).size() == 2;
  };
  for (int i = 0; i < 500 && !both(); ++i) rt.block_on(platform::runtime::sleep(20ms));
  ASSERT_TRUE(both());

  // A speaks for eight seconds: four turns of the link watch.
  float loudest = 0;
  speak(a, 8s, [&] {
    if (auto block = b.host->play(960))
      for (float x : *block) loudest = std::max(loudest, std::abs(x));
    return false;
  });
  EXPECT_GT(shim->dropped(), 0u);
  EXPECT_GT(loudest, 0.02f);
  EXPECT_LT(a.voice->controls()->bitrate.load(), 32000u);
  EXPECT_GT(a.voice->controls()->loss_percent.load(), 0u);
}

// A carried call's only link is its connection to the carrier. While that
// path is clean the bitrate holds and no loss is reported; once it loses a
// fifth of its packets each way the next turns of the link watch cut the
// bitrate and report the loss.
TEST_F(LossyCallTest, ACarriedCallsBitrateFollowsTheLossOnItsWayToTheCarrier) {
  a = start_device();
  auto started = rt.block_on(quor::testing::standard::MediaNode::start(rt.executor()));
  ASSERT_TRUE(started) << started.error().message();
  auto media_node = *std::move(started);
  auto carrier_addr = media_node->addr();
  ASSERT_FALSE(carrier_addr.direct_addresses.empty());
  auto shim = quor::testing::LossyUdp::start(rt.executor(), carrier_addr.direct_addresses.front(),
                                             quor::testing::LossyPath{.loss = 0, .delay_share = 0});
  carrier_addr.direct_addresses = {shim->local_addr()};
  auto carrier = rt.block_on(a.endpoint.connect(carrier_addr, std::string(core::standard::kMediaProtocol)));
  ASSERT_TRUE(carrier) << carrier.error().message();
  ASSERT_TRUE(rt.block_on(a.voice->start_audio()));
  const core::claim::LiveChannel room{"room-1", "Room", ""};
  auto opened = rt.block_on(forward::open_call_control(a.voice, "std-0123456789abcdef0123456789abcdef", room,
                                                       *carrier, false));
  ASSERT_TRUE(opened) << opened.error().message();
  const auto& tuning = *a.voice->controls();

  // Two turns of the watch over the clean path: too few good turns to raise.
  speak(a, 4500ms, [] { return false; });
  EXPECT_EQ(tuning.bitrate.load(), 32000u);
  EXPECT_EQ(tuning.loss_percent.load(), 0u);
  EXPECT_EQ(shim->dropped(), 0u);

  shim->set_loss(0.2);
  EXPECT_TRUE(speak(a, 20s, [&] { return tuning.bitrate.load() < 32000u && tuning.loss_percent.load() > 0u; }))
      << "bitrate " << tuning.bitrate.load() << ", loss " << tuning.loss_percent.load() << "%";
  EXPECT_GT(shim->dropped(), 0u);
  a.voice->leave();
  rt.block_on(media_node->stop());
}

}  // namespace
}  // namespace quor::p2p::voice
