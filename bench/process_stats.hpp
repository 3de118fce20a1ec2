// What a benchmark reports of its own process beside its figures, and the
// percentiles of its samples.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace qvl::bench {

// User plus system CPU time of this process so far, in seconds.
inline double cpu_seconds() { return platform::process_cpu_seconds(); }

// Resident memory now, in KiB (-1 when /proc cannot be read).
inline long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The highest resident memory so far, in KiB.
inline long max_rss_kib() { return platform::peak_memory_kib(); }

// The machine's load average over the last minute, as text ("?" when
// /proc cannot be read).
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// The sample at rank floor(p * n) of the sorted samples (the largest for
// p = 1; of an even count, p50 is the upper middle); 0 without samples.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace qvl::bench
