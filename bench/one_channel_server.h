// The start the channel-message benchmarks share: a node and its application
// state in a scratch folder, and a server this device owns with one public
// channel "c" and the conversation document its messages go into.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/schema.h"
#include "core/schema_channel.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "platform/docs/docs.h"
#include "bench/node_state.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::bench {

struct OneChannelServer {
  p2p::P2pNode node;
  std::shared_ptr<p2p::state::AppState> state;
  platform::docs::Doc server;
  platform::docs::Doc conversation;
};

// Says on stderr what failed and gives nothing, so a benchmark can stop.
inline std::optional<OneChannelServer> found_one_channel_server(platform::runtime::Runtime& rt,
                                                                const std::filesystem::path& dir) {
  namespace schema = core::schema;
  auto started = start_node_and_state(rt, dir);
  if (!started) return std::nullopt;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto server = node->stores().first->create();
  if (!server) return std::fprintf(stderr, "no server document\n"), std::nullopt;
  const platform::docs::NamespaceId ns = server->id();
  (void)state.remember_server(ns.to_string(), state.device_id());
  schema::ServerMeta meta;
  meta.name = "bench";
  meta.owner_node_id = state.device_id();
  meta.owner_account = state.account_id();
  if (!rt.block_on(p2p::authority::write_server_meta(state, ns, meta, state.account_id())))
    return std::fprintf(stderr, "no server meta\n"), std::nullopt;
  schema::ChannelMeta channel;
  channel.name = "general";
  channel.created_by = state.device_id();
  (void)server->set_bytes(node->identity().author().id(), as_bytes(schema::channel_meta_key("c")),
                          as_bytes(formats::json::write(channel)));
  auto conversation = p2p::content::writing_doc(state, ns);
  if (!conversation) return std::fprintf(stderr, "no conversation\n"), std::nullopt;
  return OneChannelServer{std::move(started->node), std::move(started->state), std::move(*server),
                          std::move(*conversation)};
}

// Message i of channel "c", written by this device: i ms after this time,
// with the id message_id(i).
inline constexpr std::uint64_t kFirstMessageMs = 1'700'000'000'000;
inline std::string message_id(std::size_t i) { return fmt::format("m{:08}", i); }

// Writes message i holding `text` into the conversation; false if refused.
inline bool write_message(OneChannelServer& server, std::size_t i, std::string text) {
  core::schema::MessageEnvelope envelope;
  envelope.text = std::move(text);
  const std::string key =
      core::schema::message_key("c", kFirstMessageMs + i, server.state->device_id(), message_id(i));
  return static_cast<bool>(server.conversation.set_bytes(server.node.identity().author().id(), as_bytes(key),
                                                         as_bytes(formats::json::write(envelope))));
}

}  // namespace quor::bench
