#include "src/standard/messages.h"

#include "src/standard/client.h"
#include "src/standard/signed_in.h"

namespace quor::standard::messages {

platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record,
                                                       std::string message_id) {
  client::Call call{.method = "DELETE",
                    .instance = record.instance,
                    .path = client::server_path(record.id) + "/messages/" + client::segment(message_id)};
  co_return co_await client::send_signed_in_for_command(state, std::move(call));
}

}  // namespace quor::standard::messages
