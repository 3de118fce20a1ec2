/*
 * Converts text between UTF-8 and UTF-16 and joins big-endian bytes into UTF-16 units. Ill-formed
 * text gives U+FFFD instead of an error; utf16be_units checks no surrogates and leaves that to
 * utf16_to_utf8.
 */
#include "zovid/utf.hpp"

#include "runtime/utf8.hpp"
#include "toolkit/big_endian.hpp"

namespace qvl::zovid {
namespace {

using runtime::append_utf8;
using runtime::decode_utf8;
constexpr char32_t REPLACEMENT = runtime::REPLACEMENT_CHARACTER;

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a character takes no more UTF-16 units than UTF-8 bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decode_utf8(text.substr(i));  // U+FFFD when ill-formed
    i += c.length;
    if (c.cp >= 0x10000) {
      // U+1F600 gives v = 0xF600, so the pair is 0xD83D, 0xDE00.
      const char32_t v = c.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner. Only this unit is used up, so the next one is judged on
      // its own.
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf16be_units(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(toolkit::read_u16(bytes.subspan(i))));
  }
  return out;
}

}  // namespace qvl::zovid
