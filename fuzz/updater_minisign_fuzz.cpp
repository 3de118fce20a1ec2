// The minisign key and signature readers and the version reader over
// arbitrary text: no crash, and what they accept has the fixed sizes. The
// first byte picks the reader, so one corpus drives all of them.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/feed.hpp"
#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  switch (data[0] % 4) {
    case 0:
      if (!qvl::updater::read_public_key(text, error) && error.empty()) std::abort();
      break;
    case 1:
      if (!qvl::updater::read_public_key_base64(text, error) && error.empty()) std::abort();
      break;
    case 2:
      if (auto sig = qvl::updater::read_signature(text, error)) {
        // Checking a signature that is not one must end in a refusal, not a crash.
        qvl::updater::PublicKey key;
        key.key_id = sig->key_id;
        if (qvl::updater::verify(key, *sig, {data, size}) == qvl::updater::Verdict::ok) std::abort();
      } else if (error.empty()) {
        std::abort();
      }
      break;
    default:
      if (auto v = qvl::updater::parse_semver(text)) {
        if (qvl::updater::compare(*v, *v) != 0) std::abort();
      }
  }
  return 0;
}
