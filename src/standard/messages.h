// Messages of Standard servers' channels, through their instance in this
// account's name.
#pragma once

#include <string>

#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::messages {

// The instance decides who may; the cached copy goes when its event comes.
platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record,
                                                       std::string message_id);

}  // namespace quor::standard::messages
