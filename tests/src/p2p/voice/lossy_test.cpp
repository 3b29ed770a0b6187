// A call whose only path loses a tenth of its packets each way: speech
// still plays, and the link watch lowers the bitrate and reports the loss.
// The devices run without local discovery, so nothing finds a way around
// the lossy forwarder.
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
#include "src/p2p/voice.h"
#include "tests/support/audio/buffer_host.h"
#include "tests/support/net/lossy_udp.h"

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
  std::vector<float> tone(48000 * 9);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.4f * std::sin(2 * std::numbers::pi_v<float> * 300 * i / 48000);
  a.host->set_input(std::move(tone));
  float loudest = 0;
  const auto until = std::chrono::steady_clock::now() + 8s;
  auto next = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(a.host->feed(960));
    if (auto block = b.host->play(960))
      for (float x : *block) loudest = std::max(loudest, std::abs(x));
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  EXPECT_GT(shim->dropped(), 0u);
  EXPECT_GT(loudest, 0.02f);
  EXPECT_LT(a.voice->controls()->bitrate.load(), 32000u);
  EXPECT_GT(a.voice->controls()->loss_percent.load(), 0u);
}

}  // namespace
}  // namespace quor::p2p::voice
