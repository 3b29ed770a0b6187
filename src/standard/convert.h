// The page's records of what a Standard instance holds: the same shapes the
// peer-to-peer side gives, with fixed values where the instance says nothing.
#pragma once

#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "core/standard_records.h"
#include "core/standard_room.h"

namespace quor::standard::convert {

// A Standard server as the server rail shows it; it has no founding device,
// gate, icon or host of ours.
core::schema::dto::ServerView server(const core::standard::Server& server, std::string_view instance,
                                     bool removed);

// A member as the member list shows it: the first device stands for the
// member (the account when it has none), and everyone shows as online,
// since an instance's online flag is only its own guess.
core::schema::dto::MemberView member(core::standard::Member member);

// A message as the channel shows it. Nothing is opened: a sealed message is
// shown with whatever text it carries in the clear.
core::schema::dto::MessageView message(core::standard::Message message);

// Reactions grouped per message (messages in byte order of their ids), then
// per emoji in order of first appearance, each group's devices in input
// order. Channels and accounts are not looked at.
std::vector<core::schema::dto::MessageReactions> reactions(const std::vector<core::standard::Reaction>& reactions);

// An invite as the invite list shows it: a Standard invite lets people
// straight in, and who issued it is not shown.
core::schema::dto::InviteView invite(core::standard::Invite invite);

// A live room as the room list shows it: each account in it once, in byte
// order, and every device, by account and then device.
core::schema::dto::LiveChannelView live_channel(const core::standard::Room& room);

}  // namespace quor::standard::convert
