#pragma once
// Text conversions for the machine wire. Every decoder here is lossy by
// design: a byte or unit that does not form a character becomes U+FFFD, so
// text from a peer (or a file name from the file system) never throws.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::zovid {

// UTF-8 to UTF-16 code units; each maximal invalid subsequence gives U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 code units to UTF-8; every unpaired surrogate gives U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Bytes taken two at a time as big-endian 16-bit units (an odd last byte is
// ignored).
std::u16string utf16be_units(std::span<const std::uint8_t> bytes);

}  // namespace qvl::zovid
