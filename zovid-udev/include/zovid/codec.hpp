#pragma once
// Frames of the machine controller: 56 AA, a 4-byte command word, a body,
// AA 56. No length field: the first AA 56 after the command word ends a
// frame. Integers in a body are little-endian, text is UTF-16 big-endian.
//
// Pure data handling: no sockets, no state between calls apart from the
// caller's receive buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qvl::zovid {

inline constexpr std::array<std::uint8_t, 2> FRAME_HEAD{0x56, 0xAA};
inline constexpr std::array<std::uint8_t, 2> FRAME_TAIL{0xAA, 0x56};
inline constexpr std::size_t MIN_FRAME_SIZE = 8;
inline constexpr std::uint8_t UPLOAD_FILE_HEADER_CODE = 0x12;

// A design file's category as the controller knows it.
enum class FileKind : std::uint8_t {
  Unsupported = 1,  // never sent
  Font = 2,
  Image = 3,
  Vector = 4,
};

// Announces a design file before its bytes go over the file-data connection.
// `name` is UTF-8; anything that is not valid UTF-8 is sent as U+FFFD.
struct UploadFileHeader {
  FileKind kind = FileKind::Unsupported;
  std::uint32_t size = 0;
  std::string name;
};

// The outgoing messages of the control connection (only one kind exists).
using LaserCommand = std::variant<UploadFileHeader>;

// A received frame. Bytes 3 and 4 of the command word are passed over.
struct LaserFrame {
  std::uint8_t cmd = 0;
  std::uint8_t flag = 0;
  std::vector<std::uint8_t> payload;

  bool operator==(const LaserFrame&) const = default;
};

// Appends the complete frame of `command` to `out`. Never fails.
void encode_frame(const LaserCommand& command, std::vector<std::uint8_t>& out);

// Result of one look at a receive buffer: `consumed` bytes are to be removed
// from its front (leading junk, plus the frame when there is one).
struct FrameScan {
  std::optional<LaserFrame> frame;
  std::size_t consumed = 0;
};

// Looks for the first frame in `bytes` without changing them. Junk before a
// head is counted in `consumed` even when the frame is not complete yet; a
// buffer without any head is left whole (consumed 0).
FrameScan scan_frame(std::span<const std::uint8_t> bytes);

// Cuts the first frame out of the caller's receive buffer (bytes appended at
// its end by the caller). Returns nothing while no complete frame is there;
// bytes that may still become a frame stay in the buffer.
std::optional<LaserFrame> decode_frame(std::vector<std::uint8_t>& buffer);

// decode_frame over a growing receive buffer without looking at a byte twice:
// the same frames and the same buffer as repeated decode_frame calls, in
// time linear in the bytes pushed.
class FrameReader {
 public:
  // Appends `bytes`; returns the first complete frame, if any, and removes
  // it (and the junk before it) from the buffer.
  std::optional<LaserFrame> push(std::span<const std::uint8_t> bytes);
  // Tries again without new bytes (a second frame of the same push).
  std::optional<LaserFrame> next();
  std::size_t buffered() const { return buf_.size(); }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t searched_ = 0;  // start positions below this were ruled out
  bool head_ = false;         // buf_ starts with a head
};

}  // namespace qvl::zovid
