/*
 * Keeps a bounded list of sent messages and, per blob, the holders that took a copy, mirrored in a
 * JSON file. load fills the list before anyone else can reach the ledger, so it takes no lock;
 * afterwards track and record change the list and rewrite the whole file before they return. One
 * mutex covers list and file, so callers of records also wait for a write in progress.
 */
#include "src/p2p/delivery.h"

#include <algorithm>

#include "core/schema.h"
#include "formats/json/record.h"
#include "src/logging.h"
#include "src/files.h"
#include "src/p2p/state/files.h"

namespace quor::p2p::delivery {
namespace json = formats::json;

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
  // Written under the lock, so an older list can never land after a newer one.
  std::lock_guard lock(mutex_);
  // Entering a message again starts it over: the holders noted for the earlier entry go with it.
  std::erase_if(records_, [&](const Sent& s) { return s.namespace_id == namespace_id && s.message_id == message_id; });
  records_.push_back(Sent{std::string(namespace_id), std::string(message_id), core::schema::now_millis(),
                          std::string(body), std::vector<std::string>(files.begin(), files.end()), {}});
  // New entries go to the back, so with 1001 records exactly the first, the earliest entered, is
  // dropped.
  if (records_.size() > kMaxRecords) records_.erase(records_.begin(), records_.end() - kMaxRecords);
  write_ledger(path_, records_);
}

std::vector<std::pair<std::string, std::string>> Ledger::record(std::string_view blob, std::string_view holder) {
  std::vector<std::pair<std::string, std::string>> changed;
  std::lock_guard lock(mutex_);
  for (Sent& s : records_) {
    bool names_blob = s.body == blob || std::ranges::find(s.files, blob) != s.files.end();
    if (!names_blob) continue;
    // The holder set is created on first use; emplace answers false for a holder already in it, so
    // a repeated report neither counts as a change nor causes a write.
    if (s.holders[std::string(blob)].emplace(holder).second) changed.emplace_back(s.namespace_id, s.message_id);
  }
  if (!changed.empty()) write_ledger(path_, records_);
  return changed;
}

std::vector<Sent> Ledger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void write_ledger(const std::filesystem::path& path, const std::vector<Sent>& records) {
  if (auto written = files::write_atomically(path, json::write(records)); !written) {
    logging::warn("quor::p2p::delivery", "could not write the delivery ledger", {{"err", written.error().chain()}});
  }
}

}  // namespace quor::p2p::delivery
