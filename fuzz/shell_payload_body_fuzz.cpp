// The reader of a batch's payload body (what the page fetches or takes over
// the page link). What it takes out together never holds more bytes than
// the body, each part's arrays sit at placeholders of its text in order,
// and what it takes is written again by payload_body() and read back the
// same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parts = qvl::shell::read_payload_body(body);
  if (!parts) return 0;
  std::size_t held = 0;
  for (const auto& p : *parts) {
    held += p.text.size();
    std::size_t from = 0;
    for (std::size_t k = 0; k < p.blobs.size(); ++k) {
      held += p.blobs[k].bytes.size();
      const std::string mark = "{\"__bytes\":" + std::to_string(k) + "}";
      if (p.blobs[k].at < from || p.text.compare(p.blobs[k].at, mark.size(), mark) != 0) std::abort();
      from = p.blobs[k].at + mark.size();
    }
  }
  if (held > size) std::abort();
  const auto again = qvl::shell::read_payload_body(qvl::shell::payload_body(*parts));
  if (!again || again->size() != parts->size()) std::abort();
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const auto& a = (*parts)[i];
    const auto& b = (*again)[i];
    if (a.text != b.text || a.blobs.size() != b.blobs.size()) std::abort();
    for (std::size_t k = 0; k < a.blobs.size(); ++k)
      if (a.blobs[k].at != b.blobs[k].at || a.blobs[k].bytes != b.blobs[k].bytes) std::abort();
  }
  return 0;
}
