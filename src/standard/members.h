// Members of a Standard server changed through its instance in this
// account's name; the instance decides who may.
#pragma once

#include <string>

#include "core/schema.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::members {

platform::runtime::Task<error::AppResult<void>> set_role(p2p::state::AppState& state, ServerRecord record,
                                                         std::string account, core::schema::MemberRole role);

platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record,
                                                       std::string account);

}  // namespace quor::standard::members
