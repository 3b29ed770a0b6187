#include "platform/shell/deliveries.h"

namespace quor::platform::shell {

bool Deliveries::add(std::optional<std::string> label, std::string script) {
  std::lock_guard lock(mutex_);
  queued_.emplace_back(std::move(label), std::move(script));
  return queued_.size() == 1;
}

std::vector<std::pair<std::string, std::string>> Deliveries::take(const std::vector<std::string>& labels) {
  std::vector<std::pair<std::optional<std::string>, std::string>> queued;
  {
    std::lock_guard lock(mutex_);
    queued.swap(queued_);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& label : labels) {
    std::string batch;
    for (const auto& [to, script] : queued) {
      if (to && *to != label) continue;
      if (!batch.empty() && batch.size() + script.size() > kBatchBytes) {
        out.emplace_back(label, std::move(batch));
        batch.clear();
      }
      batch += script;
    }
    if (!batch.empty()) out.emplace_back(label, std::move(batch));
  }
  return out;
}

}  // namespace quor::platform::shell
