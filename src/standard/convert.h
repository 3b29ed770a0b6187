// The page's records of what a Standard instance holds.
#pragma once

#include <string_view>

#include "core/schema_dto.h"
#include "core/standard_records.h"

namespace quor::standard::convert {

// A Standard server as the server rail shows it; it has no founding device,
// gate, icon or host of ours.
core::schema::dto::ServerView server(const core::standard::Server& server, std::string_view instance,
                                     bool removed);

// An invite as the invite list shows it: a Standard invite lets people
// straight in, and who issued it is not shown.
core::schema::dto::InviteView invite(core::standard::Invite invite);

}  // namespace quor::standard::convert
