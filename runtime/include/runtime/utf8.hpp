#pragma once
// UTF-8 one character at a time, for the readers and writers of text from
// peers and from the page. Header only and free of the rest of the runtime,
// so that pure codecs can use it (and fuzzing instruments it with them).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvl::runtime {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Utf8Char {
  char32_t cp = 0;         // the character; REPLACEMENT_CHARACTER when ill-formed
  std::size_t length = 1;  // bytes taken: the sequence, or the maximal subpart of an ill-formed one
  bool valid = false;
};

// Decodes the character at the front of `bytes` (not empty). An ill-formed
// sequence takes only its maximal subpart (at least one byte), so decoding
// resumes where a new character may start and one U+FFFD replaces it.
// Overlong forms, surrogates and values above U+10FFFF are ill-formed.
inline Utf8Char decode_utf8(std::span<const std::uint8_t> bytes) {
  const std::uint8_t b0 = bytes[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need && i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= need) return {REPLACEMENT_CHARACTER, i, false};
  return {cp, need + 1, true};
}

inline Utf8Char decode_utf8(std::string_view text) {
  return decode_utf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Appends `cp` (a Unicode scalar value) as UTF-8.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Bytes from a peer as text: each ill-formed sequence becomes one U+FFFD.
inline std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Char c = decode_utf8(bytes);
    append_utf8(out, c.valid ? c.cp : REPLACEMENT_CHARACTER);
    bytes = bytes.subspan(c.length);
  }
  return out;
}

}  // namespace qvl::runtime
