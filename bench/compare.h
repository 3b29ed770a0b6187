// What the comparison benchmarks share: the median and percentiles of
// repeated timings, the machine's load average beside the figures, and a
// scratch folder for a run.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quor::bench {

// -1 for no samples, so an empty run never reads as a fast one.
inline double median(std::vector<double> samples) {
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The sample at fraction `p` of the sorted samples by nearest rank (0 the
// least, 1 the greatest); -1 for no samples.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  const double rank = std::ceil(p * static_cast<double>(samples.size()));
  const std::size_t at = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return samples[std::min(at, samples.size() - 1)];
}

// The median of `rounds` timings of `step`, in microseconds; -1 when a step
// fails, so a broken run never reads as a fast one.
inline double median_micros(int rounds, const std::function<bool()>& step) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return median(std::move(times));
}

// The timings of each of `steps` in microseconds, one per round, taken in
// turn within each of `rounds` rounds so that a change in the machine's load
// falls on every step alike; a step that failed has none.
inline std::vector<std::vector<double>> interleaved_micros(int rounds, const std::vector<std::function<bool()>>& steps) {
  std::vector<std::vector<double>> times(steps.size());
  std::vector<bool> failed(steps.size(), false);
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
      if (failed[s]) continue;
      const auto start = std::chrono::steady_clock::now();
      failed[s] = !steps[s]();
      times[s].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  for (std::size_t s = 0; s < steps.size(); ++s) {
    if (failed[s]) times[s].clear();
  }
  return times;
}

// The median of each step's interleaved timings; -1 for a step that failed.
inline std::vector<double> interleaved_median_micros(int rounds, const std::vector<std::function<bool()>>& steps) {
  std::vector<double> out;
  for (auto& times : interleaved_micros(rounds, steps)) out.push_back(times.empty() ? -1 : median(std::move(times)));
  return out;
}

// Wall time since `start`, in seconds.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the calling thread, in microseconds: unlike the wall
// clock it leaves out the time a busy machine keeps the thread waiting.
inline double thread_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Figures mean little without how busy the machine was.
inline void print_load_average() {
  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// Runs `run` in a fresh folder under the system's temporary one, removed
// afterwards; answers what `run` answers.
inline int in_scratch_dir(const std::string& name, const std::function<int(const std::filesystem::path&)>& run) {
  std::string templ = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  const std::filesystem::path dir = ::mkdtemp(templ.data());
  const int rc = run(dir);
  std::filesystem::remove_all(dir);
  return rc;
}

}  // namespace quor::bench
