#pragma once
// The one UTF-8 module: decoding one character, and over whole texts the
// three ways callers treat ill-formed bytes (validate, sanitize, valid
// prefix) plus the error report and the safe cut. Header only and free of
// the rest of the runtime, so that pure codecs can use it (and fuzzing
// instruments it with them).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvl::runtime {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Utf8Char {
  char32_t cp = 0;         // the character; REPLACEMENT_CHARACTER when ill-formed
  std::size_t length = 1;  // bytes taken: the sequence, or the maximal subpart of an ill-formed one
  bool valid = false;
  bool incomplete = false;  // ill-formed only because the bytes ended inside it
};

// Decodes the character at the front of `bytes` (not empty). An ill-formed
// sequence takes only its maximal subpart (at least one byte), so decoding
// resumes where a new character may start and one U+FFFD replaces it.
// Overlong forms, surrogates and values above U+10FFFF are ill-formed.
inline Utf8Char decode_utf8(std::span<const std::uint8_t> bytes) {
  const std::uint8_t b0 = bytes[0];
  if (b0 < 0x80) return {b0, 1, true, false};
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
    return {REPLACEMENT_CHARACTER, 1, false, false};
  }
  std::size_t i = 1;
  for (; i <= need && i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= need) return {REPLACEMENT_CHARACTER, i, false, i == bytes.size()};
  return {cp, need + 1, true, false};
}

inline std::span<const std::uint8_t> utf8_bytes(std::string_view text) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

inline Utf8Char decode_utf8(std::string_view text) { return decode_utf8(utf8_bytes(text)); }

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

// Bytes from a peer as text (sanitize): valid sequences are kept as they
// are, each maximal ill-formed subpart becomes one U+FFFD.
inline std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Char c = decode_utf8(bytes);
    if (c.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data()), c.length);
    } else {
      append_utf8(out, REPLACEMENT_CHARACTER);
    }
    bytes = bytes.subspan(c.length);
  }
  return out;
}
inline std::string lossy_utf8(std::string_view text) { return lossy_utf8(utf8_bytes(text)); }

// Where the first ill-formed sequence starts, and what is wrong there.
struct Utf8Error {
  std::size_t valid_up_to = 0;  // bytes before it, all well-formed
  std::size_t length = 0;       // its maximal subpart (what one U+FFFD replaces)
  bool incomplete = false;      // the bytes end inside a sequence that was well-formed so far
};

// The first ill-formed sequence, or nothing when all of `bytes` is UTF-8.
inline std::optional<Utf8Error> first_utf8_error(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Char c = decode_utf8(bytes.subspan(at));
    if (!c.valid) return Utf8Error{at, c.length, c.incomplete};
    at += c.length;
  }
  return std::nullopt;
}

// Validate: true when every byte belongs to a well-formed sequence.
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) { return !first_utf8_error(bytes); }
inline bool is_valid_utf8(std::string_view text) { return is_valid_utf8(utf8_bytes(text)); }

// Valid prefix: the length of the longest well-formed start of `text`.
inline std::size_t valid_utf8_prefix(std::string_view text) {
  const auto error = first_utf8_error(utf8_bytes(text));
  return error ? error->valid_up_to : text.size();
}

// A length at most `max` that does not end inside a multi-byte sequence:
// steps back over continuation bytes from `max` (text shorter than `max`
// is kept whole). Only looks at continuation bytes, so well-formed text is
// never cut inside a character.
inline std::size_t utf8_cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace qvl::runtime
