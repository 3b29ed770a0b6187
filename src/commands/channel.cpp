#include "src/commands/channel.h"

#include <string>
#include <utility>
#include <vector>

#include "core/schema_keys.h"
#include "formats/schema_channel.h"
#include "src/commands/server.h"
#include "src/p2p/authority.h"
#include "src/p2p/authority_read.h"
#include "src/p2p/state.h"

namespace quor::commands::channel {

namespace authority = p2p::authority;
namespace schema = core::schema;

platform::runtime::Task<std::optional<schema::ChannelMeta>> channel_meta(p2p::state::AppState& state,
                                                                          const platform::docs::NamespaceId& ns,
                                                                          std::string_view channel) {
  const authority::Stores stores = authority::Stores::of(state.node());
  const auto doc = authority::open_doc_quietly(stores, ns);
  if (!doc) co_return std::nullopt;
  const std::vector<platform::docs::Entry> entries =
      authority::read::entries(*doc, authority::read::exact(schema::channel_meta_key(channel)));
  if (entries.empty()) co_return std::nullopt;
  auto server = co_await server::read_server_meta(state, ns);
  if (!server || !*server) co_return std::nullopt;
  const auto records = co_await authority::read::records<schema::ChannelMeta>(stores, entries);

  std::optional<schema::ChannelMeta> best;
  std::uint64_t best_time = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!records[i]) continue;
    const schema::ChannelMeta& meta = *records[i];
    const std::uint64_t time = entries[i].timestamp;
    if (best && (meta.epoch < best->epoch || (meta.epoch == best->epoch && time <= best_time))) continue;
    const bool runs =
        co_await authority::runs_server(state, ns, **server, entries[i].author.to_string(), meta);
    if (!runs) continue;
    best = meta;
    best_time = time;
  }
  co_return best;
}

}  // namespace quor::commands::channel
