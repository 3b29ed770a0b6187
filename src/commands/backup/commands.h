// The page's backup commands: write the account into a passphrase-locked
// file, show what a file holds, and bring its account onto this device.
#pragma once

#include <string>
#include <string_view>

#include "formats/replies.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::commands {
class Handlers;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::backup {

// Seals the account (phrase, profile and picture, servers, friends) under
// the passphrase and writes it to `path` in place of any file there, which a
// failure leaves as it was. Answers the path and how many servers and friends
// went in.
platform::runtime::Task<error::AppResult<formats::replies::BackupWritten>> write_account_backup(
    p2p::state::AppState& state, const std::string& path, std::string_view passphrase);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::backup
