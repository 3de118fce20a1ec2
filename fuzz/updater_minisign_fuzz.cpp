// The minisign key and signature readers, base64 and the version reader over
// arbitrary text. The first byte picks the reader, so one corpus drives all
// of them. Each answers or gives its error text; what they accept reads back
// the same once written out again (base64: the very same text); versions
// order as a total order would.
//
// Signatures are checked against a key of the seeds' own and its file: one
// that verifies carries that key's trusted comment (a changed comment cannot
// verify), and the seeds' signatures themselves verify.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "minisign_text.hpp"
#include "updater/feed.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace qvl::updater;

void require(bool ok) {
  if (!ok) std::abort();
}

// The key the seeds' signatures are made with, the file they sign and the
// comment they carry (fuzz/corpus/updater_minisign_fuzz/).
constexpr std::string_view seed_key =
    "untrusted comment: minisign public key 6AF39E9E1825F27C\nRWR88iUYnp7zasZCEn6Q7oze4YzzRLNJaWdEMrJRvIKYm/WSdS/84ZFx\n";
constexpr std::string_view seed_file = "hello package\n";
constexpr std::string_view seed_comment = "qvl-update version=3.0.1 platform=linux-x86_64";

// The seeds' two signatures of the file: over its digest and over it whole.
constexpr std::string_view seed_signatures[] = {
    "untrusted comment: signature from minisign secret key\n"
    "RUR88iUYnp7zajoRKqLJWvkHDhabz6uyNzju3k2Ls5JUSfrNE8UTQsiKsE+2CHUqbst01dRDNtssMAh2HKSEDlkXSFvnUOIe1w8=\n"
    "trusted comment: qvl-update version=3.0.1 platform=linux-x86_64\n"
    "CEVEuipS6mt53eksn/sbGxE0jfhbmshv4CQ8T9MzPBcT5DjpihVpTg+ikrxT9Co3NMhuhTySbuUtQLEMlBOhAA==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWR88iUYnp7zagvdpeC7BOEhqimo7K6TD5HhOVV3Ghswj+xj9nK9C2rM9TxVNbNsj18I8eZIA+4h1qx0nvOieWWL9VShOTgHFQs=\n"
    "trusted comment: qvl-update version=3.0.1 platform=linux-x86_64\n"
    "5FuLbKQpIwONs9cl0F5Z1unkI0W/dyHO4QR6oXNH4prl0u4bXXS3cyhaA8iAcHEZzydSZRiCG5RevOFjpVgQBA==\n",
};

bool is_seed_signature(const Signature& sig) {
  for (auto text : seed_signatures) {
    std::string error;
    const auto s = read_signature(text, error);
    require(s.has_value());
    if (qvl::fuzz::same(*s, sig)) return true;
  }
  return false;
}

const PublicKey& key_of_seeds() {
  static const PublicKey key = [] {
    std::string error;
    auto k = read_public_key(seed_key, error);
    require(k.has_value());
    return *k;
  }();
  return key;
}

void key(std::string_view text, bool base64_form) {
  std::string error;
  const auto k = base64_form ? read_public_key_base64(text, error) : read_public_key(text, error);
  if (!k) {
    require(!error.empty());
    return;
  }
  const auto again = read_public_key(qvl::fuzz::key_text(*k), error);
  require(again && again->key_id == k->key_id && again->key == k->key);
}

void signature(std::string_view text, bool against_seed_key) {
  std::string error;
  const auto sig = read_signature(text, error);
  if (!sig) {
    require(!error.empty());
    return;
  }
  std::string again_error;
  const auto again = read_signature(qvl::fuzz::signature_text(*sig), again_error);
  require(again ? qvl::fuzz::same(*again, *sig) : again_error == "signature text is too long");

  const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(seed_file.data()), seed_file.size());
  if (against_seed_key) {
    const Verdict v = verify(key_of_seeds(), *sig, file);
    require((v == Verdict::unknown_key) == (sig->key_id != key_of_seeds().key_id));
    if (v == Verdict::ok) require(sig->trusted_comment == seed_comment);
    if (is_seed_signature(*sig)) require(v == Verdict::ok);
  } else {
    // A key that is no curve point: refused before any arithmetic.
    PublicKey zero;
    zero.key_id = sig->key_id;
    require(verify(zero, *sig, file) == Verdict::invalid);
  }
}

void base64_text(std::string_view text) {
  const auto raw = base64_decode(text);
  if (raw) require(qvl::fuzz::base64(*raw) == text);
  if (text.size() % 4 != 0) require(!raw);
}

void version(std::string_view text) {
  const auto v = parse_semver(text);
  if (!v) return;
  require(compare(*v, *v) == 0);
  // Against the next release: a pre-release of it ranks between.
  SemVer next = *v;
  next.pre.clear();
  ++next.patch;
  if (next.patch == 0) return;  // wrapped
  require(compare(*v, next) < 0 && compare(next, *v) > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: key(text, false); break;
    case 1:
      key(text, true);
      base64_text(text);
      break;
    case 2: signature(text, (data[0] & 0x10) != 0); break;
    case 3: version(text); break;
    default: base64_text(text); break;
  }
  return 0;
}
