#include "src/standard/convert.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

namespace quor::standard::convert {

namespace dto = core::schema::dto;

dto::ServerView server(const core::standard::Server& server, std::string_view instance, bool removed) {
  dto::ServerView view;
  view.namespace_id = server.id.as_str();
  view.name = server.name;
  view.owner_account = server.owner;
  view.created_at = server.created_at;
  view.removed = removed;
  view.instance = std::string(instance);
  return view;
}

dto::MemberView member(core::standard::Member member) {
  dto::MemberView view;
  view.node_id = member.devices.empty() ? member.account : member.devices.front();
  view.account_id = std::move(member.account);
  view.devices = std::move(member.devices);
  view.username = std::move(member.username);
  view.full_name = std::move(member.full_name);
  view.role = member.role;
  view.joined_at = member.joined_at;
  view.status = core::schema::MemberStatus::kOnline;
  return view;
}

dto::MessageView message(core::standard::Message message) {
  dto::MessageView view;
  view.id = std::move(message.id);
  view.channel_id = std::move(message.channel_id);
  view.author_node_id = std::move(message.author_device);
  view.timestamp_ms = message.timestamp_ms;
  view.kind = message.kind;
  view.text = std::move(message.text);
  view.attachments = dto::attachments(std::move(message.attachments));
  view.edited_at = message.edited_at;
  if (message.reply_to) {
    view.reply_to = dto::ReplyRef{.message_id = std::move(message.reply_to->message_id),
                                  .timestamp_ms = message.reply_to->timestamp_ms,
                                  .author_node_id = std::move(message.reply_to->author_device)};
  }
  if (message.mentions) {
    std::vector<dto::Mention> mentions;
    mentions.reserve(message.mentions->size());
    for (auto& m : *message.mentions) mentions.push_back({std::move(m.account_id), std::move(m.name)});
    view.mentions = std::move(mentions);
  }
  return view;
}

std::vector<dto::MessageReactions> reactions(const std::vector<core::standard::Reaction>& reactions) {
  // std::string compares bytewise, so a prefix sorts before what it begins.
  std::map<std::string, std::vector<dto::ReactionGroup>> by_message;
  for (const auto& r : reactions) {
    auto& groups = by_message[r.message_id];
    auto group = std::ranges::find(groups, r.emoji, &dto::ReactionGroup::emoji);
    if (group == groups.end()) {
      groups.push_back({.emoji = r.emoji, .node_ids = {r.device}});
    } else {
      group->node_ids.push_back(r.device);
    }
  }
  std::vector<dto::MessageReactions> out;
  out.reserve(by_message.size());
  for (auto& [id, groups] : by_message) out.push_back({.message_id = id, .reactions = std::move(groups)});
  return out;
}

dto::InviteView invite(core::standard::Invite invite) {
  return {.id = std::move(invite.id),
          .role = invite.role,
          .approval = core::schema::InviteApproval::automatic,
          .issued_at = invite.issued_at,
          .expires_at = invite.expires_at,
          .max_uses = invite.max_uses,
          .uses = invite.uses,
          .revoked = invite.revoked,
          .live = invite.live};
}

core::schema::dto::LiveChannelView live_channel(const core::standard::Room& room) {
  core::schema::dto::LiveChannelView view{.id = room.id, .name = room.name, .host = room.host};
  for (const auto& p : room.participants) {
    view.participants.push_back(p.account);
    view.devices.push_back({.account_id = p.account, .node_id = p.device, .mobile = p.mobile,
                            .device_name = p.device_name});
  }
  std::ranges::sort(view.participants);
  view.participants.erase(std::unique(view.participants.begin(), view.participants.end()), view.participants.end());
  std::ranges::sort(view.devices, [](const auto& a, const auto& b) {
    return std::tie(a.account_id, a.node_id) < std::tie(b.account_id, b.node_id);
  });
  return view;
}

}  // namespace quor::standard::convert
