// Baseline of the bridge benchmark: the same payloads copied in memory, one
// string copy per event, as fast as it goes.
//   bridge_copy_baseline <size> <count>  ->  "events_per_s=... mb_per_s=... p50_us=... p99_us=..."
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::size_t size = std::strtoull(argv[1], nullptr, 10);
  const int count = std::atoi(argv[2]);
  const std::string source(size, 'x');
  std::vector<double> lat;
  lat.reserve(static_cast<std::size_t>(count));
  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string copy = source;
    copy[static_cast<std::size_t>(i) % size] = 'y';  // keep the copy from being optimised away
    sink += static_cast<unsigned char>(copy[static_cast<std::size_t>(i) % size]);
    lat.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(lat.begin(), lat.end());
  std::printf("events_per_s=%.0f mb_per_s=%.0f p50_us=%.2f p99_us=%.2f (%zu)\n", count / secs,
              static_cast<double>(size) * count / secs / 1e6, lat[lat.size() / 2], lat[lat.size() * 99 / 100], sink % 7);
  return 0;
}
