#include "src/machine.h"

#include <sched.h>

#include <thread>

#include "src/files.h"
#include "src/text.h"

namespace quor::machine {
namespace {

// The first non-empty value of `key` among "key : value" lines.
std::string_view find_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (text::trim(line.substr(0, colon)) != key) continue;
    std::string_view value = text::trim(line.substr(colon + 1));
    if (!value.empty()) return value;
  }
  return {};
}

std::uint32_t thread_count() {
  // The affinity mask is what this process may use, which can be fewer than
  // the machine has (containers, taskset).
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace

std::string cpu_model(std::string_view cpuinfo) {
  std::string_view model = find_value(cpuinfo, "model name");
  if (model.empty()) model = find_value(cpuinfo, "Hardware");
  return std::string(model);
}

MachineInfo info() {
  MachineInfo out;
  if (auto text = files::read_file("/proc/cpuinfo")) out.cpu = cpu_model(*text);
  out.threads = thread_count();
  return out;
}

}  // namespace quor::machine
