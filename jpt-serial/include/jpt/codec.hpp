#pragma once
// JPT wire form: '$', command u16 little-endian, length u8, payload, '*'.
// Pure functions over bytes; no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "jpt/frame.hpp"

namespace qvl::jpt {

inline constexpr std::uint8_t JPT_START_MARK = 0x24;  // '$'
inline constexpr std::uint8_t JPT_END_MARK = 0x2A;    // '*'
inline constexpr std::size_t JPT_FRAME_OVERHEAD = 5;
inline constexpr std::size_t JPT_MAX_FRAME = JPT_MAX_PAYLOAD + JPT_FRAME_OVERHEAD;

// Appends the wire form of `frame` to `out`.
void encode_jpt_frame(const JptFrame& frame, std::vector<std::uint8_t>& out);

// Result of one decode over the front of a buffer. `consumed` bytes are to be
// removed from the front whether or not a frame came out: junk without a
// start mark and damaged frames are dropped, never reported. No frame means
// "need more": the bytes left from `consumed` on may still become a frame.
struct JptDecodeResult {
    std::optional<JptFrame> frame;
    std::size_t consumed = 0;
};

// Cuts the first frame out of `buffer`. A frame whose end mark is wrong is
// dropped, and the scan goes on within the same call, so a good frame
// behind it is found at once. With a whole frame right behind it, only its
// end mark was hit and nothing inside it is looked at. Otherwise its start
// mark may have been stray (a frame cut short before it): a frame inside
// its bytes is taken only as the first of a run of frames, back to back,
// that reaches past them. A frame cut from a damaged frame's payload alone
// is never taken.
JptDecodeResult decode_jpt_frame(std::span<const std::uint8_t> buffer);

// The known command codes 1 to 105 map to themselves, everything else to 255.
std::uint16_t jpt_code_kind(std::uint16_t code);

}  // namespace qvl::jpt
