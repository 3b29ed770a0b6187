// Members of a Standard server changed through its instance in this
// account's name; the instance decides who may.
#pragma once

#include <string>
#include <vector>

#include "core/schema.h"
#include "core/schema_dto.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::members {

// The members as the member list shows them, each with the live room it is
// in. The cache answers when the instance cannot be reached, or refuses a
// server this account was removed from.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::MemberView>>> list(
    p2p::state::AppState& state, ServerRecord record);

platform::runtime::Task<error::AppResult<void>> set_role(p2p::state::AppState& state, ServerRecord record,
                                                         std::string account, core::schema::MemberRole role);

platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record,
                                                       std::string account);

}  // namespace quor::standard::members
