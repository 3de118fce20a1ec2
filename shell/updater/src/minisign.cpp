/*
 * Parses minisign key and signature texts and checks signatures with libgcrypt. Parsing is strict
 * about size, line count, prefixes and decoded length, and reports the reason in `error`; verify
 * then works on the parsed structures alone. It matches the key id, rejects unusable keys, checks
 * the global signature and last the one over the file. Short messages go through libgcrypt's own
 * verify, while a signature made directly over a package takes a separate path built on curve
 * arithmetic. Any library error on the way counts as a failed check.
 */
#include "updater/minisign.hpp"

#include "platform/gcrypt.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

namespace qvl::updater {

namespace {

constexpr std::size_t max_key_text = 4096;
// This limit also bounds the trusted comment, which keeps the global message (64 bytes plus the
// comment) below the 64 KiB that an S-expression token can hold in ed25519_verify.
constexpr std::size_t max_signature_text = 16 * 1024;

// The lines of a small text file; "\r\n" read as "\n", one final newline
// allowed. Nothing when there are more than `max_lines`.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t max_lines) {
  // The views point into `text`, which must outlive them. "a\nb\n" gives two lines, and "a\n\n"
  // also gives two, the second one empty.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > max_lines) return std::nullopt;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct Sexp {
  gcry_sexp_t p = nullptr;
  ~Sexp() { gcry_sexp_release(p); }
};

// For short messages only, as the message travels inside an S-expression. The signature is split
// into R, its first 32 bytes, and S, its last 32.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& sig,
                    std::span<const std::uint8_t> message) {
  platform::init_gcrypt();
  Sexp k, s, d;
  if (gcry_sexp_build(&k.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, key.data()))
    return false;
  if (gcry_sexp_build(&s.p, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, sig.data(), 32, sig.data() + 32))
    return false;
  // %b with a zero length still needs a valid pointer.
  static const std::uint8_t empty = 0;
  const void* msg = message.empty() ? &empty : message.data();
  if (gcry_sexp_build(&d.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), msg))
    return false;
  // A nonzero result is a mismatch or a library error; both read as not verified.
  return gcry_pk_verify(s.p, d.p, k.p) == 0;
}

struct Mpi {
  gcry_mpi_t p = nullptr;
  ~Mpi() { gcry_mpi_release(p); }
};
struct Point {
  gcry_mpi_point_t p = gcry_mpi_point_new(0);
  ~Point() { gcry_mpi_point_release(p); }
};
struct EcCtx {
  gcry_ctx_t p = nullptr;
  ~EcCtx() { gcry_ctx_release(p); }
};

// A little-endian number as an MPI.
Mpi le_mpi(const std::uint8_t* data, std::size_t n) {
  std::vector<std::uint8_t> be(data, data + n);
  std::reverse(be.begin(), be.end());
  Mpi m;
  if (gcry_mpi_scan(&m.p, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr)) m.p = nullptr;
  return m;
}

// Ed25519 of a message of any length. libgcrypt's own verify takes the
// message inside an S-expression, whose tokens hold at most 64 KiB, so a
// legacy signature over a whole package is checked here with its curve
// arithmetic: R must equal the encoding of [S]B - [k]A, k = SHA-512(R | A | M).
bool ed25519_verify_long(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& sig,
                         std::span<const std::uint8_t> message) {
  platform::init_gcrypt();
  EcCtx ec;
  if (gcry_mpi_ec_new(&ec.p, nullptr, "Ed25519")) return false;
  Mpi n, p;
  n.p = gcry_mpi_ec_get_mpi("n", ec.p, 1);
  p.p = gcry_mpi_ec_get_mpi("p", ec.p, 1);
  Point g;
  // Point's initializer has already allocated a point, which would leak if the pointer were simply
  // replaced by the generator.
  gcry_mpi_point_release(g.p);
  g.p = gcry_mpi_ec_get_point("g", ec.p, 1);
  if (!n.p || !p.p || !g.p) return false;

  Mpi a_enc;
  // The length is counted in bits: 32 bytes are 256.
  a_enc.p = gcry_mpi_set_opaque_copy(nullptr, key.data(), 256);
  Point a;
  if (gcry_mpi_ec_decode_point(a.p, a_enc.p, ec.p)) return false;

  Mpi s = le_mpi(sig.data() + 32, 32);
  // Without this test S + n would pass as well as S, because adding the group order n does not
  // change [S]B, and one signature could be rewritten into another.
  if (!s.p || gcry_mpi_cmp(s.p, n.p) >= 0) return false;  // S must be reduced

  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA512, 0)) return false;
  // The hash takes R, A and the message in this fixed order. Feeding them one by one avoids
  // building a joined copy of the package.
  gcry_md_write(md, sig.data(), 32);
  gcry_md_write(md, key.data(), 32);
  if (!message.empty()) gcry_md_write(md, message.data(), message.size());
  // The digest memory belongs to `md`, so it is copied into a number before the handle is closed.
  Mpi k = le_mpi(gcry_md_read(md, GCRY_MD_SHA512), 64);
  gcry_md_close(md);
  if (!k.p) return false;
  // The 512-bit hash is reduced modulo the group order, as the scalar for A.
  gcry_mpi_mod(k.p, k.p, n.p);

  Point sb, ka, r;
  gcry_mpi_ec_mul(sb.p, s.p, g.p, ec.p);
  gcry_mpi_ec_mul(ka.p, k.p, a.p, ec.p);
  Mpi x, y, one;
  x.p = gcry_mpi_new(0);
  y.p = gcry_mpi_new(0);
  one.p = gcry_mpi_set_ui(nullptr, 1);
  if (gcry_mpi_ec_get_affine(x.p, y.p, ka.p, ec.p)) return false;
  // For x = 0 the subtraction gives p, which the reduction on the next line turns back into 0.
  gcry_mpi_sub(x.p, p.p, x.p);  // -(x, y) = (-x, y) on an Edwards curve
  gcry_mpi_mod(x.p, x.p, p.p);
  // From here `ka` holds -[k]A, so the addition below computes [S]B - [k]A.
  gcry_mpi_point_set(ka.p, x.p, y.p, one.p);
  gcry_mpi_ec_add(r.p, sb.p, ka.p, ec.p);
  if (gcry_mpi_ec_get_affine(x.p, y.p, r.p, ec.p)) return false;

  std::array<std::uint8_t, 32> enc{};
  std::size_t len = 0;
  std::array<std::uint8_t, 32> be{};
  if (gcry_mpi_print(GCRYMPI_FMT_USG, be.data(), be.size(), &len, y.p)) return false;
  // The printed number is big-endian without leading zero bytes, so it can be shorter than 32.
  // With len = 31, be[30] goes to enc[0] and enc[31] stays 0.
  for (std::size_t i = 0; i < len; ++i) enc[i] = be[len - 1 - i];
  // y needs only 255 bits; the spare top bit carries the parity of x.
  if (gcry_mpi_test_bit(x.p, 0)) enc[31] |= 0x80;
  // Compares 32 bytes only, which is the R half of the signature.
  return std::equal(enc.begin(), enc.end(), sig.begin());
}

// A key that is a curve point outside the small-order ones (the identity
// among them, on which libgcrypt's verify aborts the process).
bool usable_key(const std::array<std::uint8_t, 32>& key) {
  // y = 0, 1 or p - 1 (sign bit aside): checked on the bytes, since
  // libgcrypt aborts even while decoding some of these.
  std::array<std::uint8_t, 32> ybytes = key;
  // Drops the sign of x, so each y value below is caught with either sign.
  ybytes[31] &= 0x7F;
  const bool zero_above = std::all_of(ybytes.begin() + 1, ybytes.end(), [](std::uint8_t b) { return b == 0; });
  if (zero_above && (ybytes[0] == 0 || ybytes[0] == 1)) return false;
  // p is 2^255 - 19, so p - 1 in little-endian order is EC, thirty bytes of FF and then 7F.
  const bool minus_one = ybytes[0] == 0xEC && ybytes[31] == 0x7F &&
                         std::all_of(ybytes.begin() + 1, ybytes.end() - 1, [](std::uint8_t b) { return b == 0xFF; });
  if (minus_one) return false;
  platform::init_gcrypt();
  EcCtx ec;
  if (gcry_mpi_ec_new(&ec.p, nullptr, "Ed25519")) return false;
  Mpi enc, eight, x, y;
  enc.p = gcry_mpi_set_opaque_copy(nullptr, key.data(), 256);
  Point a, a8;
  if (gcry_mpi_ec_decode_point(a.p, enc.p, ec.p)) return false;
  eight.p = gcry_mpi_set_ui(nullptr, 8);
  // The curve's cofactor is 8, so eight times a small-order point is the identity (0, 1), which
  // the last line refuses. This covers the small-order points that the byte tests above do not
  // name.
  gcry_mpi_ec_mul(a8.p, eight.p, a.p, ec.p);
  x.p = gcry_mpi_new(0);
  y.p = gcry_mpi_new(0);
  if (gcry_mpi_ec_get_affine(x.p, y.p, a8.p, ec.p)) return false;
  return !(gcry_mpi_cmp_ui(x.p, 0) == 0 && gcry_mpi_cmp_ui(y.p, 1) == 0);
}

}  // namespace

std::optional<PublicKey> read_public_key(std::string_view text, std::string& error) {
  if (text.size() > max_key_text) {
    error = "public key text is too long";
    return std::nullopt;
  }
  auto lines = split_lines(text, 2);
  if (!lines || lines->size() != 2 || !(*lines)[0].starts_with("untrusted comment: ")) {
    error = "public key is not a minisign key file";
    return std::nullopt;
  }
  auto raw = base64_decode((*lines)[1]);
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key; the copies below rely on this length.
  if (!raw || raw->size() != 42) {
    error = "public key is not 42 bytes of base64";
    return std::nullopt;
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    error = "public key is not an Ed25519 key";
    return std::nullopt;
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  // A bad key is refused while it is read, with its own message; verify repeats the test because a
  // PublicKey can also be filled in directly.
  if (!usable_key(key.key)) {
    error = "public key is not a usable Ed25519 point";
    return std::nullopt;
  }
  return key;
}

std::optional<PublicKey> read_public_key_base64(std::string_view text, std::string& error) {
  if (text.size() > max_key_text) {
    error = "public key text is too long";
    return std::nullopt;
  }
  auto raw = base64_decode(text);
  if (!raw) {
    error = "public key is not base64";
    return std::nullopt;
  }
  // The decoded text is a complete key file whose second line is base64 again, so the key is
  // decoded twice in all.
  return read_public_key(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()), error);
}

std::optional<Signature> read_signature(std::string_view text, std::string& error) {
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (text.size() > max_signature_text) {
    error = "signature text is too long";
    return std::nullopt;
  }
  auto lines = split_lines(text, 4);
  if (!lines || lines->size() != 4 || !(*lines)[0].starts_with("untrusted comment: ") ||
      !(*lines)[2].starts_with(trusted_prefix)) {
    error = "signature is not a minisign signature file";
    return std::nullopt;
  }
  auto raw = base64_decode((*lines)[1]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) {
    error = "signature is not 74 bytes of base64";
    return std::nullopt;
  }
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.prehashed = true;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    sig.prehashed = false;
  else {
    error = "signature algorithm is neither Ed nor ED";
    return std::nullopt;
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  auto global = base64_decode((*lines)[3]);
  if (!global || global->size() != 64) {
    error = "global signature is not 64 bytes of base64";
    return std::nullopt;
  }
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  // The text is kept exactly as it stands after the prefix, since the global signature covers
  // these bytes.
  sig.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
  return sig;
}

Verdict verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> file) {
  if (sig.key_id != key.key_id) return Verdict::unknown_key;
  // Must come before either signature check, because libgcrypt can abort the process on such keys.
  if (!usable_key(key.key)) return Verdict::invalid;
  // Rebuilds what the global signature covers: the 64 signature bytes, then the comment without
  // its prefix.
  Bytes global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature, global_message)) return Verdict::invalid;
  // "Ed" signs the file itself, which may exceed what an S-expression holds. "ED" signs a 64-byte
  // digest, so it can use the short path below.
  if (!sig.prehashed) return ed25519_verify_long(key.key, sig.signature, file) ? Verdict::ok : Verdict::invalid;
  platform::init_gcrypt();
  std::array<std::uint8_t, 64> digest{};
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_BLAKE2B_512, 0)) return Verdict::invalid;
  if (!file.empty()) gcry_md_write(md, file.data(), file.size());
  // The digest is copied out before gcry_md_close frees the memory it lives in.
  std::memcpy(digest.data(), gcry_md_read(md, GCRY_MD_BLAKE2B_512), digest.size());
  gcry_md_close(md);
  return ed25519_verify(key.key, sig.signature, digest) ? Verdict::ok : Verdict::invalid;
}

}  // namespace qvl::updater
