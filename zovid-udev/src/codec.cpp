/*
 * Builds outgoing frames and cuts incoming ones out of a byte stream. Both ways of reading find a
 * head first and then search for the tail from offset 6; scan_frame starts over on each call,
 * while FrameReader remembers how far it got.
 */
#include "zovid/codec.hpp"

#include <algorithm>

#include "toolkit/big_endian.hpp"
#include "zovid/utf.hpp"

namespace qvl::zovid {
namespace {

// First position >= from at which the two bytes a b stand, or npos.
std::size_t find_pair(std::span<const std::uint8_t> bytes, std::size_t from,
                      const std::array<std::uint8_t, 2>& pair) {
  if (bytes.size() < 2) return std::string::npos;
  for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == pair[0] && bytes[i + 1] == pair[1]) return i;
  }
  return std::string::npos;
}

void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The 12 fixed bytes are head 2, command word 4, size 4 and tail 2, so a five-unit name makes a
// frame of 22 bytes. The kind travels as the second byte of the command word.
void encode(const UploadFileHeader& h, std::vector<std::uint8_t>& out) {
  const std::u16string units = utf8_to_utf16(h.name);
  out.reserve(out.size() + 12 + 2 * units.size());
  out.insert(out.end(), FRAME_HEAD.begin(), FRAME_HEAD.end());
  out.push_back(UPLOAD_FILE_HEADER_CODE);
  out.push_back(static_cast<std::uint8_t>(h.kind));
  out.push_back(0x00);
  out.push_back(0x00);
  put_u32_le(out, h.size);
  for (const char16_t u : units) toolkit::put_u16(out, u);
  out.insert(out.end(), FRAME_TAIL.begin(), FRAME_TAIL.end());
}

}  // namespace

void encode_frame(const LaserCommand& command, std::vector<std::uint8_t>& out) {
  std::visit([&](const auto& c) { encode(c, out); }, command);
}

FrameScan scan_frame(std::span<const std::uint8_t> bytes) {
  FrameScan scan;
  const std::size_t head = find_pair(bytes, 0, FRAME_HEAD);
  if (head == std::string::npos) return scan;  // junk is kept: it is not ours to trim
  scan.consumed = head;
  const auto rest = bytes.subspan(head);
  if (rest.size() < MIN_FRAME_SIZE) return scan;
  // The tail search starts after the command word, so AA 56 inside the
  // command word never ends a frame.
  const std::size_t tail = find_pair(rest, 6, FRAME_TAIL);
  if (tail == std::string::npos) return scan;
  // For 00 56 AA 12 02 00 00 AA 56, head is 1 and tail is 6: cmd is 12, flag is 00, the payload is
  // empty and consumed becomes 1 + 6 + 2 = 9.
  scan.frame = LaserFrame{rest[2], rest[5], std::vector<std::uint8_t>(rest.begin() + 6, rest.begin() + static_cast<std::ptrdiff_t>(tail))};
  scan.consumed = head + tail + 2;
  return scan;
}

std::optional<LaserFrame> decode_frame(std::vector<std::uint8_t>& buffer) {
  FrameScan scan = scan_frame(buffer);
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
  return std::move(scan.frame);
}

std::optional<LaserFrame> FrameReader::push(std::span<const std::uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return next();
}

std::optional<LaserFrame> FrameReader::next() {
  if (!head_) {
    const std::size_t head = find_pair(buf_, searched_, FRAME_HEAD);
    if (head == std::string::npos) {
      // The last byte may still start a head.
      searched_ = buf_.empty() ? 0 : buf_.size() - 1;
      return std::nullopt;
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head));
    head_ = true;
    searched_ = 6;
  }
  // Without this wait, a short buffer would set searched_ below 6, and AA 56 inside the command
  // word could then end the frame.
  if (buf_.size() < MIN_FRAME_SIZE) return std::nullopt;
  const std::size_t tail = find_pair(buf_, searched_, FRAME_TAIL);
  if (tail == std::string::npos) {
    // The last byte may be the AA of a tail split between two pushes, so it is searched again.
    searched_ = buf_.size() - 1;
    return std::nullopt;
  }
  LaserFrame f{buf_[2], buf_[5], std::vector<std::uint8_t>(buf_.begin() + 6, buf_.begin() + static_cast<std::ptrdiff_t>(tail))};
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(tail + 2));
  // Bytes behind the tail now stand at the front and are searched as a new frame.
  head_ = false;
  searched_ = 0;
  return f;
}

}  // namespace qvl::zovid
