// One node's server document with entries from several devices and accounts,
// and the entry handler run on them with a recording shell, so a test sees
// exactly which events the page would get.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_channel.h"
#include "formats/schema_channel.h"
#include "platform/shell/recording.h"
#include "src/p2p/sync/handler.h"
#include "tests/src/p2p/authority/authority_fixture.h"

namespace quor::p2p::sync::testing {

using authority::testing::Device;
using core::master::MasterKey;
namespace docs = platform::docs;

class HandlerFixture : public authority::testing::AuthorityFixture {
 protected:
  void SetUp() override {
    AuthorityFixture::SetUp();
    shell->state().manage(state);
    ctx = Context{shell, state, rt.executor(), {}};
  }

  // The entry `author` wrote under `key`, empty ones included.
  docs::Entry entry(const docs::Author& author, std::string_view key) {
    auto got = doc->get_exact(author.id(), as_bytes(key), true);
    EXPECT_TRUE(got && *got) << key;
    if (!got || !*got) return {};
    return (*got)->entry;
  }
  // An empty entry of `author` under `key`, as a deletion leaves behind.
  docs::Entry empty_entry(const docs::Author& author, std::string_view key) {
    auto deleted = doc->delete_prefix(author.id(), as_bytes(key));
    EXPECT_TRUE(deleted);
    return entry(author, key);
  }
  // `owner` founds the server through `founding`, which stands pinned here.
  void found(const MasterKey& owner, const Device& founding, bool gated = false) {
    join(owner, founding);
    ASSERT_TRUE(state->remember_server(ns_text, founding.id()));
    auto m = meta(founding, owner.account_id());
    m.gated = gated;
    put_record(founding.author, core::schema::kServerMetaKey, m);
  }
  // A plain message of `device`; answers its key.
  std::string post(const Device& device, std::string_view channel, std::uint64_t time, std::string_view id,
                   std::string text = "hello") {
    core::schema::MessageEnvelope envelope;
    envelope.text = std::move(text);
    const std::string key = core::schema::message_key(channel, time, device.id(), id);
    put_record(device.author, key, envelope);
    return key;
  }

  bool handle(const docs::Entry& e, bool backfill = false) { return run(handle_entry_as(ctx, ns, e, backfill)); }
  bool handle(const docs::Author& author, std::string_view key) { return handle(entry(author, key)); }

  // Payloads of the events of one name, in order.
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : shell->emitted())
      if (event == name) out.push_back(payload);
    return out;
  }
  // Names of the events from the `from`th on.
  std::vector<std::string> event_names(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto all = shell->emitted();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].first);
    return out;
  }

  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  Context ctx;
};

}  // namespace quor::p2p::sync::testing
