// Real nodes on loopback with their voice services served, each with an
// audio host without hardware: fresh nodes for calls no server vets, or the
// loopback server's owner and members for calls it does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/public_key.h"
#include "platform/net/connection.h"
#include "src/p2p/node.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/p2p/loopback_server.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/support/audio/buffer_host.h"
#include "tests/support/commands/answer.h"

namespace quor::p2p::voice::testing {

using p2p::testing::Peer;
using quor::testing::audio::BufferHost;

template <class Nodes>
class WithVoice : public Nodes {
 protected:
  // The voice code tells most of what it does at debug level.
  void SetUp() override {
    Nodes::SetUp();
    this->logs.reset();
    auto log = logging::start(this->log_dir.path(), true);
    ASSERT_TRUE(log) << log.error().message();
    this->logs.emplace(*std::move(log));
  }
  // Serves a started node's voice with a microphone and speakers that exist
  // only in memory, and makes it and the other started nodes known to each
  // other.
  std::shared_ptr<BufferHost> serve_voice(Peer& p) {
    auto host = std::make_shared<BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
        {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
    voice(p).serve(p.shell);
    voice(p).set_audio_host({host});
    // An open gate: every captured frame goes out.
    voice(p).set_capture({.mic_gain = 1.0f, .vad_sensitivity = 0.5f, .vad_threshold = 0.0f, .vad_auto = false});
    // What is said arrives as said: the processing has its own tests.
    voice(p).remember_processing(false, false);
    for (Peer* other : this->started) {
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
  // The page's call: the reply's JSON, or "rejected: " and the error's text.
  static std::string command(Peer& p, const std::string& name, const std::string& args) {
    auto answer = commands::testing::await_answer(*p.shell, {.command = name, .args_json = args, .window = "main"});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }
  // A tone loud enough for any gate, at the microphone's rate.
  static std::vector<float> tone(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(48000 * seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = 0.4f * std::sin(2 * std::numbers::pi_v<float> * 300 * i / 48000);
    return out;
  }
  // The loudest sample the speakers play within `frames` blocks of 20 ms.
  static float loudest(BufferHost& host, int frames) {
    float peak = 0;
    for (int i = 0; i < frames; ++i) {
      auto block = host.play(960);
      if (!block) return peak;
      for (float x : *block) peak = std::max(peak, std::abs(x));
    }
    return peak;
  }
};

class VoiceTest : public WithVoice<p2p::testing::PeersTest> {
 protected:
  std::shared_ptr<BufferHost> start_voice(Peer& p, const Peer* account_of = nullptr) {
    start(p, account_of);
    return serve_voice(p);
  }
  // Members: the fixture's teardown stops their nodes after the test body.
  Peer a, b, c;

  // A namespace id no device here holds: calls in it go unvetted.
  static std::string fresh_namespace() {
    return core::public_key_text(core::crypto::SigningKey::generate().public_key());
  }
};

// The loopback server's owner O and members M and N, each with voice.
class ServerVoiceTest : public WithVoice<p2p::testing::LoopbackServer> {
 protected:
  void SetUp() override {
    WithVoice::SetUp();
    found();
    join_members();
    host_o = serve_voice(o);
    host_m = serve_voice(m);
    host_n = serve_voice(n);
  }
  std::shared_ptr<BufferHost> host_o, host_m, host_n;
};

}  // namespace quor::p2p::voice::testing
