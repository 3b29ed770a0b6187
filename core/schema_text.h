// The rules about what a message may carry and whom it may affect: which
// proposed mentions really occur in the text, which reaction emoji are
// acceptable, which message ids a client may propose, and which devices may delete a message.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_channel.h"

namespace quor::core::schema {

// At most this many mentions are kept per message.
inline constexpr std::size_t kMaxMentions = 20;

// The candidates whose "@name" occurs in the text as a whole word (case
// matters), each account once, in candidate order; none rather than empty.
std::optional<std::vector<Mention>> mentions_in(std::string_view text, std::span<const Mention> candidates);

// 1 to 64 ASCII letters, digits, "_" or "-": the ids a client may propose
// for its messages.
bool is_message_id(std::string_view id);

// 1 to 32 bytes, no "/" (the emoji is a key segment), no control character.
bool valid_emoji(std::string_view emoji);

// A device may delete its own messages and those of other devices of its
// account; `devices` maps device ids to the accounts that certified them.
bool redaction_applies(const std::map<std::string, std::string, std::less<>>& devices, std::string_view redactor,
                       std::string_view author);

}  // namespace quor::core::schema
