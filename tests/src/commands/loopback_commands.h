// Page calls between the three loopback nodes of LoopbackServer: each peer
// calls through its own shell, and O can make M an admin of its server.
#pragma once

#include <string>

#include "tests/src/p2p/loopback_server.h"
#include "tests/support/commands/answer.h"

namespace quor::commands::testing {

class LoopbackCommands : public p2p::testing::LoopbackServer {
 protected:
  // The reply's JSON text, or the rejection's text after "rejected: ".
  std::string call(p2p::testing::Peer& p, const std::string& name, const std::string& args) {
    auto answer = await_answer(*p.shell, {.command = name, .args_json = args, .window = "main"});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }
  // O admits M as an admin, and M knows it.
  core::schema::Admission make_m_admin() {
    auto grant = o.state->sign_admission(ns_text, m.account(), core::schema::MemberRole::admin);
    o.write_record(core::schema::admit_key(m.account()), grant);
    EXPECT_TRUE(eventually([&] { return m.holds(*m.server, o.author(), core::schema::admit_key(m.account())); }));
    return grant;
  }
};

}  // namespace quor::commands::testing
