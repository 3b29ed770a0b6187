/*
 * Keeps one presence entry per device within each namespace and derives the live channels from
 * them. A claim becomes an entry through from_claim, and remember decides whether it replaces the
 * stored one. The queries skip stale entries by themselves, so their answers do not depend on when
 * expire last ran. Channels are not stored: live_channels rebuilds the groups on each call,
 * settling name, host and order from the entries. Nothing here locks; AppState wraps the calls in
 * its presence lock.
 */
#include "src/p2p/state/presence.h"
#include "src/p2p/state/room_names.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace quor::p2p::state {
namespace {

// The trailing space is part of the prefix, so "Live channel" alone is not a default name.
constexpr std::string_view kDefaultNamePrefix = "Live channel ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool live_changed(const std::optional<core::claim::LiveChannel>& a, const std::optional<core::claim::LiveChannel>& b) {
  return a != b;  // presence, or any of id, name and host
}

}  // namespace

DevicePresence DevicePresence::from_claim(core::claim::Claim claim, std::uint64_t seen_at) {
  return DevicePresence{
      .account = std::move(claim.account),
      .device = std::move(claim.device_cert.device),
      .device_name = std::move(claim.device_cert.device_name),
      .voice_channel = std::move(claim.voice_channel),
      .live_channel = std::move(claim.live_channel),
      .carried_by = std::move(claim.carried_by),
      .seen_at = seen_at,
      .issued_at = claim.issued_at,
      .mobile = claim.mobile,
      .status = claim.status,
  };
}

bool DevicePresence::fresh(std::uint64_t now, std::chrono::milliseconds window) const {
  // A receipt time ahead of the clock (the clock went back) counts as now.
  std::uint64_t age = now > seen_at ? now - seen_at : 0;
  // The limit is inclusive: with the 75,000 ms window an entry aged 75,000 is fresh and one aged
  // 75,001 is not.
  return age <= static_cast<std::uint64_t>(window.count());
}

std::optional<std::uint32_t> default_channel_number(std::string_view name) {
  if (!name.starts_with(kDefaultNamePrefix)) return std::nullopt;
  std::string_view digits = trim(name.substr(kDefaultNamePrefix.size()));
  // std::from_chars accepts no plus sign, so one is removed first: "Live channel +3" gives 3.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill the whole rest of the name and fit 32 bits; "Live channel 3b" and "Live
  // channel 4294967296" count as names the user chose.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::string next_default_name(const std::vector<std::string>& names) {
  std::set<std::uint32_t> used;
  for (const auto& name : names) {
    if (auto n = default_channel_number(name)) used.insert(*n);
  }
  // Numbers 1, 2 and 4 in use give "Live channel 3"; a 0 or a chosen name takes nothing away from
  // the search.
  std::uint32_t next = 1;
  while (used.contains(next)) ++next;
  return std::string(kDefaultNamePrefix) + std::to_string(next);
}

PresenceTable::Remembered PresenceTable::remember(std::string_view ns, DevicePresence entry, std::uint64_t now,
                                                  std::chrono::milliseconds window) {
  // The receipt time is set here, whatever the entry carried, so freshness follows the same clock
  // value as the check below.
  entry.seen_at = now;
  auto table = by_namespace_.find(ns);
  if (table == by_namespace_.end()) table = by_namespace_.emplace(std::string(ns), Devices{}).first;
  Devices& devices = table->second;
  auto stored = devices.find(entry.device);
  if (stored == devices.end()) {
    // The key is copied out because the entry that holds it is moved whole into the map.
    std::string device = entry.device;
    devices.emplace(std::move(device), std::move(entry));
    return {.changed = true, .new_device = true};
  }
  DevicePresence& old = stored->second;
  // An older or repeated claim never overwrites a live one; once the stored
  // one has gone stale, whatever arrives is the best we know.
  if (old.fresh(now, window) && old.issued_at >= entry.issued_at) return {};
  // Compared before the move below overwrites the old values. A new device name, carrier or mobile
  // flag is stored but not reported as a change.
  bool changed = old.status != entry.status || old.voice_channel != entry.voice_channel ||
                 live_changed(old.live_channel, entry.live_channel);
  old = std::move(entry);
  return {.changed = changed, .new_device = false};
}

const PresenceTable::Devices* PresenceTable::devices(std::string_view ns) const {
  auto it = by_namespace_.find(ns);
  // The pointer leads into the table itself, so it may be used only while the caller's lock keeps
  // the namespace from being erased.
  return it == by_namespace_.end() ? nullptr : &it->second;
}

std::optional<DevicePresence> PresenceTable::presence_of(std::string_view ns, std::string_view account,
                                                         std::uint64_t now) const {
  const Devices* table = devices(ns);
  if (!table) return std::nullopt;
  const DevicePresence* best = nullptr;
  // Pairs compare left to right, so being in a voice channel outweighs any receipt time: (true,
  // 100) beats (false, 900). On a full tie the first device in id order stays.
  auto key = [](const DevicePresence& p) { return std::pair(p.voice_channel.has_value(), p.seen_at); };
  for (const auto& [device, p] : *table) {
    if (p.account != account || !p.fresh(now)) continue;
    if (!best || key(p) > key(*best)) best = &p;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<DevicePresence> PresenceTable::device_presence(std::string_view ns, std::string_view device,
                                                             std::uint64_t now) const {
  const Devices* table = devices(ns);
  if (!table) return std::nullopt;
  auto it = table->find(device);
  if (it == table->end() || !it->second.fresh(now)) return std::nullopt;
  return it->second;
}

std::vector<DevicePresence> PresenceTable::live_channel_occupants(std::string_view ns, std::string_view channel,
                                                                  std::uint64_t now) const {
  std::vector<DevicePresence> out;
  const Devices* table = devices(ns);
  if (!table) return out;
  for (const auto& [device, p] : *table) {
    if (!p.fresh(now)) continue;
    // One entry can match through either field, and is still listed once.
    if (p.voice_channel == channel || (p.live_channel && p.live_channel->id == channel)) out.push_back(p);
  }
  return out;
}

std::vector<LiveChannelGroup> PresenceTable::live_channels(std::string_view ns, std::uint64_t now) const {
  std::vector<LiveChannelGroup> groups;
  const Devices* table = devices(ns);
  if (!table) return groups;
  // The keys are views of ids inside the table, not inside `groups`, so they stay valid when that
  // vector grows.
  std::map<std::string_view, std::size_t> index;
  for (const auto& [device, p] : *table) {
    if (!p.fresh(now) || !p.live_channel) continue;
    const auto& live = *p.live_channel;
    auto [it, fresh_group] = index.try_emplace(live.id, groups.size());
    if (fresh_group) {
      // The first device in id order supplies the name and host until a claim by the host's
      // account corrects the name.
      groups.push_back({.id = live.id, .name = live.name, .host = live.host, .accounts = {p.account}});
      continue;
    }
    LiveChannelGroup& group = groups[it->second];
    // The host's own claim names the channel when there is one.
    if (p.account == live.host) group.name = live.name;
    group.accounts.push_back(p.account);
  }

  for (auto& group : groups) {
    // Sorting lets unique drop an account present with several devices, and the binary search
    // below depends on it. A group starts with one account, so front() always exists.
    std::ranges::stable_sort(group.accounts);
    group.accounts.erase(std::unique(group.accounts.begin(), group.accounts.end()), group.accounts.end());
    // A host that has left hands the channel to the smallest account in it.
    if (!std::ranges::binary_search(group.accounts, group.host)) group.host = group.accounts.front();
  }
  // Id order makes the numbering below independent of which device was read first.
  std::ranges::stable_sort(groups, {}, &LiveChannelGroup::id);

  // Default names must stay apart: the first channel in id order keeps its
  // number, later ones with a taken number get the smallest free one.
  std::set<std::uint32_t> used;
  std::vector<LiveChannelGroup*> renamed;
  for (auto& group : groups) {
    auto n = default_channel_number(group.name);
    if (!n) continue;
    if (!used.insert(*n).second) renamed.push_back(&group);
  }
  // Renaming waits until all existing numbers are collected, so a new number cannot collide with a
  // later channel. Ids a, b, c with numbers 1, 1, 2 end as 1, 3, 2.
  for (auto* group : renamed) {
    std::uint32_t n = 1;
    while (used.contains(n)) ++n;
    used.insert(n);
    group->name = std::string(kDefaultNamePrefix) + std::to_string(n);
  }

  // Names compare as text, so "Live channel 10" comes before "Live channel 2"; the id settles
  // equal names.
  std::ranges::stable_sort(groups, [](const LiveChannelGroup& a, const LiveChannelGroup& b) {
    return std::tie(a.name, a.id) < std::tie(b.name, b.id);
  });
  return groups;
}

bool PresenceTable::holds(std::string_view ns) const {
  const Devices* held = devices(ns);
  return held && !held->empty();
}

bool PresenceTable::expire(std::string_view ns, std::uint64_t now, std::chrono::milliseconds window) {
  auto it = by_namespace_.find(ns);
  if (it == by_namespace_.end()) return false;
  // The namespace stays in the map even when its last entry goes, which is why holds also checks
  // for emptiness.
  return std::erase_if(it->second, [now, window](const auto& entry) { return !entry.second.fresh(now, window); }) > 0;
}

void PresenceTable::forget(std::string_view ns) {
  if (auto it = by_namespace_.find(ns); it != by_namespace_.end()) by_namespace_.erase(it);
}

bool PresenceTable::forget_of(std::string_view ns, std::string_view id) {
  auto it = by_namespace_.find(ns);
  if (it == by_namespace_.end()) return false;
  return std::erase_if(it->second, [id](const auto& entry) {
           return entry.second.account == id || entry.second.device == id;
         }) > 0;
}

}  // namespace quor::p2p::state
