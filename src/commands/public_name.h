// The short public names a server is given at the web registry, so people
// can join it by typing the name: publishing, taking away and asking for
// this account's name of a server. The registry holds the only record.
#pragma once

namespace quor::commands {
class Handlers;
}

namespace quor::commands::public_name {

// publish_server_name, unpublish_server_name and server_public_name.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::public_name
