// Real nodes on loopback with their voice services served, each with an
// audio host without hardware, and a scripted peer that speaks the voice
// protocol byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/crypto.h"
#include "core/public_key.h"
#include "platform/net/connection.h"
#include "src/p2p/node.h"
#include "src/p2p/voice.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/support/audio/buffer_host.h"

namespace quor::p2p::voice::testing {

using p2p::testing::Peer;
using quor::testing::audio::BufferHost;

class VoiceTest : public p2p::testing::PeersTest {
 protected:
  // The voice code tells most of what it does at debug level.
  void SetUp() override {
    PeersTest::SetUp();
    logs.reset();
    auto log = logging::start(log_dir.path(), true);
    ASSERT_TRUE(log) << log.error().message();
    logs.emplace(*std::move(log));
  }
  // A node whose voice service answers on "quor/voice/0", with a microphone
  // and speakers that exist only in memory.
  std::shared_ptr<BufferHost> start_voice(Peer& p, const Peer* account_of = nullptr) {
    start(p, account_of);
    auto host = std::make_shared<BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
        {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
    voice(p).serve(p.shell);
    voice(p).set_audio_host({host});
    // An open gate: every captured frame goes out.
    voice(p).set_capture({.mic_gain = 1.0f, .vad_sensitivity = 0.5f, .vad_threshold = 0.0f, .vad_auto = false});
    // What is said arrives as said: the processing has its own tests.
    voice(p).remember_processing(false, false);
    for (Peer* other : started) {
      if (other == &p) continue;
      other->node.endpoint().add_node_addr(p.addr());
      p.node.endpoint().add_node_addr(other->addr());
    }
    return host;
  }
  static Voice& voice(Peer& p) { return p.state->voice(); }
  static std::string node_text(const Peer& p) { return core::public_key_text(p.node.node_id()); }
  // Whether `p` lists exactly `who` in its channel.
  static bool lists(Peer& p, const std::string& ns, const std::string& channel, std::vector<std::string> who) {
    std::vector<std::string> seen;
    for (const auto& participant : voice(p).participants(ns, channel)) seen.push_back(participant.node_id);
    std::sort(who.begin(), who.end());
    return seen == who;
  }
  // Members: the fixture's teardown stops their nodes after the test body.
  Peer a, b, c;

  // A namespace id no device here holds: calls in it go unvetted.
  static std::string fresh_namespace() {
    return core::public_key_text(core::crypto::SigningKey::generate().public_key());
  }
};

}  // namespace quor::p2p::voice::testing
