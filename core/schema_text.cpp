/*
 * Checks message content: mentions_in filters proposed mentions by searching the text, and the
 * other public functions are plain yes-or-no rules. A mention goes through trimming, a search for
 * "@" plus the name, and a look at the characters on either side of each hit. Characters are
 * decoded from UTF-8 and classed with ICU, so word boundaries also work beyond ASCII. No state is
 * kept between calls.
 */
#include "core/schema_text.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/unicode.h"

namespace quor::core::schema {
namespace {

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The character that ends just before `end`, if that is a whole character.
std::optional<char32_t> char_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    // Bytes of the form 10xxxxxx continue a character, so the walk stops at the first other byte,
    // after four bytes at most. For "é" (C3 A9) it steps over A9 and stops at C3.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return std::nullopt;
  std::size_t i = start;
  auto c = next_code_point(text, i);
  return i == end ? c : std::nullopt;
}

std::optional<char32_t> char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  return next_code_point(text, at);
}

// A missing neighbour counts as a boundary. "@ann" stands alone in "hi @ann!" but not in "@anna"
// or "bob@ann".
bool stands_alone(std::string_view text, std::size_t at, std::size_t length) {
  const auto before = char_before(text, at);
  const auto after = char_at(text, at + length);
  return !(before && is_word_char(*before)) && !(after && is_word_char(*after));
}

// The needle must not be empty, since the search advances by its length.
bool mentioned(std::string_view text, std::string_view needle) {
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    if (stands_alone(text, at, needle.size())) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<Mention>> mentions_in(std::string_view text, std::span<const Mention> candidates) {
  std::vector<Mention> found;
  for (const Mention& candidate : candidates) {
    if (found.size() >= kMaxMentions) break;
    const std::string_view name = trim_white_space(candidate.name);
    if (candidate.account_id.empty() || name.empty() || name.size() > 64) continue;
    // Only accounts already found are skipped, so an account whose first name did not occur may
    // still match under a later one.
    const bool known = std::any_of(found.begin(), found.end(),
                                   [&](const Mention& m) { return m.account_id == candidate.account_id; });
    if (known) continue;
    if (mentioned(text, "@" + std::string(name))) found.push_back({candidate.account_id, std::string(name)});
  }
  if (found.empty()) return std::nullopt;
  return found;
}

bool is_message_id(std::string_view id) {
  const auto usable = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), usable);
}

bool valid_emoji(std::string_view emoji) {
  if (emoji.empty() || emoji.size() > 32 || emoji.find('/') != std::string_view::npos) return false;
  // The loop relies on next_code_point to move i forward, even when it gives none.
  for (std::size_t i = 0; i < emoji.size();) {
    const auto c = next_code_point(emoji, i);
    if (!c) continue;  // not a character, so not a control character either
    if (*c <= 0x1F || (*c >= 0x7F && *c <= 0x9F)) return false;
  }
  return true;
}

bool redaction_applies(const std::map<std::string, std::string, std::less<>>& devices, std::string_view redactor,
                       std::string_view author) {
  if (redactor == author) return true;
  const auto r = devices.find(redactor);
  const auto a = devices.find(author);
  // Both devices must be in the map: two missing ones are not taken as sharing an account.
  return r != devices.end() && a != devices.end() && r->second == a->second;
}

}  // namespace quor::core::schema
