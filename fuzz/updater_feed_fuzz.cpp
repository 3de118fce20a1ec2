// The update feed reader over arbitrary text: it never crashes, and what it
// accepts is whole (a version that orders, packages within their limits).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto feed = qvl::updater::read_feed(std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (!feed) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (qvl::updater::compare(feed->semver, feed->semver) != 0) std::abort();
  for (const auto& [platform, p] : feed->packages) {
    if (p.size == 0 || p.size > qvl::updater::max_package_bytes || !p.url.starts_with("https://")) std::abort();
  }
  return 0;
}
