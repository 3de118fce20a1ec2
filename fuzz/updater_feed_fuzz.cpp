// The update feed reader over arbitrary text: it answers a feed or gives its
// error text; what it accepts is whole (a version that orders, packages
// within their limits, each as the document says), and a feed written back
// to JSON reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "minisign_text.hpp"
#include "updater/feed.hpp"

namespace {

using nlohmann::json;
using namespace qvl::updater;

void require(bool ok) {
  if (!ok) std::abort();
}

json written(const Feed& f) {
  json doc{{"version", f.version}, {"notes", f.notes}, {"packages", json::object()}};
  if (f.date) doc["date"] = *f.date;
  for (const auto& [platform, p] : f.packages) {
    const std::string sig = qvl::fuzz::signature_text(p.signature);
    doc["packages"][platform] = {{"url", p.url},
                                 {"size", p.size},
                                 {"signature", qvl::fuzz::base64({reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()})}};
  }
  return doc;
}

bool same(const Feed& a, const Feed& b) {
  if (a.version != b.version || compare(a.semver, b.semver) != 0 || a.semver.pre != b.semver.pre ||
      a.notes != b.notes || a.date != b.date || a.packages.size() != b.packages.size())
    return false;
  for (const auto& [platform, p] : a.packages) {
    const auto it = b.packages.find(platform);
    if (it == b.packages.end() || it->second.url != p.url || it->second.size != p.size ||
        !qvl::fuzz::same(it->second.signature, p.signature))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto feed = read_feed(text, error);
  if (!feed) {
    require(!error.empty());
    return 0;
  }
  require(compare(feed->semver, feed->semver) == 0);
  require(!feed->version.starts_with('v') && parse_semver(feed->version).has_value());
  // The document says what the feed holds.
  const json doc = json::parse(text, nullptr, false);
  require(doc.is_object() && doc["version"].is_string());
  const std::string& version = doc["version"].get_ref<const std::string&>();
  require(version == feed->version || version == "v" + feed->version);
  require(doc["packages"].is_object() && doc["packages"].size() == feed->packages.size());
  for (const auto& [platform, p] : feed->packages) {
    require(p.size != 0 && p.size <= max_package_bytes && p.url.starts_with("https://") && p.url.size() > 8);
    const json& d = doc["packages"][platform];
    require(d["url"] == p.url && d["size"] == p.size);
  }
  std::string again_error;
  const auto again = read_feed(written(*feed).dump(), again_error);
  require(again && same(*again, *feed));
  return 0;
}
