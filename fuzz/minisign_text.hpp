#pragma once
// Writing minisign keys and signatures back to text, for the updater's fuzz
// targets to check that what the readers accept reads back the same.

#include <cstdint>
#include <span>
#include <string>

#include "updater/minisign.hpp"

namespace qvl::fuzz {

inline std::string base64(std::span<const std::uint8_t> in) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | in[i + 2];
    out += {abc[n >> 18], abc[(n >> 12) & 63], abc[(n >> 6) & 63], abc[n & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned n = unsigned{in[i]} << 16;
    out += {abc[n >> 18], abc[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned n = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8;
    out += {abc[n >> 18], abc[(n >> 12) & 63], abc[(n >> 6) & 63], '='};
  }
  return out;
}

inline std::string key_text(const updater::PublicKey& k) {
  updater::Bytes raw{'E', 'd'};
  raw.insert(raw.end(), k.key_id.begin(), k.key_id.end());
  raw.insert(raw.end(), k.key.begin(), k.key.end());
  return "untrusted comment: written back\n" + base64(raw) + "\n";
}

// CR LF line ends: a trusted comment that itself ends in a CR keeps it.
inline std::string signature_text(const updater::Signature& s) {
  updater::Bytes raw{'E', static_cast<std::uint8_t>(s.prehashed ? 'D' : 'd')};
  raw.insert(raw.end(), s.key_id.begin(), s.key_id.end());
  raw.insert(raw.end(), s.signature.begin(), s.signature.end());
  return "untrusted comment: written back\r\n" + base64(raw) + "\r\ntrusted comment: " + s.trusted_comment + "\r\n" +
         base64(s.global_signature) + "\r\n";
}

inline bool same(const updater::Signature& a, const updater::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace qvl::fuzz
