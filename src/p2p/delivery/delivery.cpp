/*
 * Holds the sent messages and their holders in memory behind one mutex, and lets a write-behind
 * object bring the file up to date afterwards. track and record change the list, release the lock
 * and then signal the writer, whose content callback takes a copy through records(). The status
 * and waiting queries build their answers as copies under the same lock, so results stay valid
 * while the ledger changes. track also wakes the courier, which draws its work from
 * servers_waiting and waiting_on.
 */
#include "src/p2p/delivery/delivery.h"

#include <algorithm>

#include "core/schema.h"
#include "formats/json/record.h"
#include "platform/runtime/notify.h"
#include "src/logging.h"
#include "src/files.h"
#include "src/p2p/state/files.h"
#include "src/write_behind.h"

namespace quor::p2p::delivery {
namespace json = formats::json;

namespace {

// A sending time ahead of the clock gives age 0; the plain unsigned subtraction would wrap to a
// huge age and rule the record out. An age of exactly 604,800,000 ms still counts as young.
bool young(const Sent& s, std::uint64_t now) {
  return (now > s.sent_ms ? now - s.sent_ms : 0) <= kDeliveryWindowMs;
}

bool holds(const Sent& s, const std::string& blob, std::string_view holder) {
  auto it = s.holders.find(blob);
  return it != s.holders.end() && it->second.contains(std::string(holder));
}

}  // namespace

// The content callback captures this, so the ledger must stay at one address: load makes it on the
// heap, and the mutex member rules out moving it.
Ledger::Ledger(std::filesystem::path path)
    : path_(std::move(path)), wake_(std::make_unique<platform::runtime::Notify>()) {
  // The records are copied under the lock and encoded outside it, so a send
  // waits for neither the encoding nor the disk.
  auto content = [this]() -> Result<std::string> { return json::write(records()); };
  auto failed = [](const Error& e) {
    logging::warn("quor::p2p::delivery", "could not write the delivery ledger", {{"err", e.chain()}});
  };
  file_ = std::make_unique<files::WriteBehind>(path_, std::move(content), std::move(failed));
}

// Defined here because the header merely forward-declares Notify and WriteBehind, and unique_ptr
// needs the complete types to destroy them.
Ledger::~Ledger() = default;

std::unique_ptr<Ledger> Ledger::load(const std::filesystem::path& data_dir) {
  std::unique_ptr<Ledger> ledger(new Ledger(data_dir / "deliveries.json"));
  auto text = files::read_file(ledger->path_);
  if (!text) return ledger;  // a first run has no ledger
  auto records = json::read<std::vector<Sent>>(*text);
  if (!records) {
    state::set_aside(ledger->path_, records.error().context("reading deliveries.json"));
    return ledger;
  }
  ledger->records_ = std::move(*records);
  return ledger;
}

void Ledger::track(std::string_view namespace_id, std::string_view message_id, std::string_view body,
                   std::span<const std::string> files) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const Sent& s) { return s.namespace_id == namespace_id && s.message_id == message_id; });
    records_.push_back(Sent{std::string(namespace_id), std::string(message_id), core::schema::now_millis(),
                            std::string(body), std::vector<std::string>(files.begin(), files.end()), {}});
    if (records_.size() > kMaxRecords) records_.erase(records_.begin(), records_.end() - kMaxRecords);
  }
  // Signalled after the lock is released, since the content callback takes the same non-recursive
  // mutex through records().
  file_->changed();
  if (!files.empty()) wake_->notify_one();
}

std::vector<std::pair<std::string, std::string>> Ledger::record(std::string_view blob, std::string_view holder) {
  std::vector<std::pair<std::string, std::string>> changed;
  {
    std::lock_guard lock(mutex_);
    for (Sent& s : records_) {
      bool names_blob = s.body == blob || std::ranges::find(s.files, blob) != s.files.end();
      if (!names_blob) continue;
      if (s.holders[std::string(blob)].emplace(holder).second) changed.emplace_back(s.namespace_id, s.message_id);
    }
  }
  if (!changed.empty()) file_->changed();
  return changed;
}

std::vector<Sent> Ledger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::optional<DeliveryStatus> Ledger::delivery(std::string_view namespace_id, std::string_view message_id,
                                               const std::optional<std::string>& host) const {
  std::lock_guard lock(mutex_);
  for (const Sent& s : records_)
    if (s.namespace_id == namespace_id && s.message_id == message_id) return DeliveryStatus::of(s, host);
  return std::nullopt;
}

std::vector<DeliveryStatus> Ledger::deliveries(std::string_view namespace_id,
                                               const std::optional<std::string>& host) const {
  std::vector<DeliveryStatus> out;
  std::lock_guard lock(mutex_);
  for (const Sent& s : records_)
    if (s.namespace_id == namespace_id) out.push_back(DeliveryStatus::of(s, host));
  return out;
}

// Goes by age alone, as no host is known here; whether anything is missing is for waiting_on to
// tell.
std::set<std::string> Ledger::servers_waiting(std::uint64_t now) const {
  std::set<std::string> out;
  std::lock_guard lock(mutex_);
  for (const Sent& s : records_)
    if (young(s, now)) out.insert(s.namespace_id);
  return out;
}

std::vector<Waiting> Ledger::waiting_on(std::string_view namespace_id, std::string_view host, std::uint64_t now) const {
  std::vector<Waiting> out;
  std::lock_guard lock(mutex_);
  for (const Sent& s : records_) {
    if (s.namespace_id != namespace_id || !young(s, now)) continue;
    // With the body and file f1 held by the host but not f2, the record adds just {f2, true}. A
    // blob nobody has taken has no holder entry and counts as lacking.
    if (!holds(s, s.body, host)) out.push_back({s.body, false});
    for (const std::string& file : s.files)
      if (!holds(s, file, host)) out.push_back({file, true});
  }
  return out;
}

void Ledger::flush() { file_->flush(); }

}  // namespace quor::p2p::delivery
