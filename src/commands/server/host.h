// The commands that choose and ask a peer-to-peer server's VPS host.
#pragma once

namespace quor::commands {
class Handlers;
}

namespace quor::commands::server {

// bind_server_host, unbind_server_host and server_host_status.
void register_host_commands(Handlers& handlers);

}  // namespace quor::commands::server
