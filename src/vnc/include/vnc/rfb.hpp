#pragma once
// The RFB wire (RFC 6143) as this viewer speaks it: constants, the client's
// messages, the handshake's server messages and an incremental reader of the
// server's normal-phase messages. Pure functions over bytes; no I/O.
//
// Decoders follow one contract: a whole item and the bytes it used, or
// "need more" with nothing consumed, or a protocol error (RfbError). Every
// length a peer sends is checked against a named cap before anything is
// allocated.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/big_endian.hpp"

namespace qvl::vnc {

using Bytes = std::vector<std::uint8_t>;

// A malformed or refused server message; the text is the error's text.
class RfbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- wire constants ----
inline constexpr std::uint8_t SECURITY_INVALID = 0;
inline constexpr std::uint8_t SECURITY_NONE = 1;
inline constexpr std::uint8_t SECURITY_VNC_AUTH = 2;

inline constexpr std::uint8_t MSG_SET_PIXEL_FORMAT = 0;
inline constexpr std::uint8_t MSG_SET_ENCODINGS = 2;
inline constexpr std::uint8_t MSG_FRAMEBUFFER_UPDATE_REQUEST = 3;
inline constexpr std::uint8_t MSG_POINTER_EVENT = 5;

inline constexpr std::uint8_t MSG_FRAMEBUFFER_UPDATE = 0;
inline constexpr std::uint8_t MSG_SET_COLOUR_MAP_ENTRIES = 1;
inline constexpr std::uint8_t MSG_BELL = 2;
inline constexpr std::uint8_t MSG_SERVER_CUT_TEXT = 3;

inline constexpr std::int32_t ENCODING_RAW = 0;
inline constexpr std::int32_t ENCODING_ZRLE = 16;

// ---- caps on what a server may make us hold ----
// Well above any controller's screen; at 65535 x 65535 one rectangle's
// pixels would be 16 GiB. A rectangle lies inside the screen, so it is
// bounded by the same.
inline constexpr std::uint16_t MAX_SCREEN_SIDE = 8192;
inline constexpr std::uint32_t MAX_DESKTOP_NAME = 4 * 1024;
inline constexpr std::uint32_t MAX_REASON = 64 * 1024;
inline constexpr std::uint32_t MAX_ZRLE_LENGTH = 64 * 1024 * 1024;

// ---- handshake ----
inline constexpr std::size_t PROTOCOL_VERSION_SIZE = 12;

struct Version {
  int major = 0;
  int minor = 0;
  bool operator==(const Version&) const = default;
};

// The server's "RFB xxx.yyy\n" and the version we answer with: the lower of
// 3.8 and the server's, where 3.4 to 3.6 count as 3.3. Throws RfbError
// "RFB version {} not supported" below 3.3 or for a malformed text.
Version choose_version(std::span<const std::uint8_t, PROTOCOL_VERSION_SIZE> server);
Bytes encode_protocol_version(Version v);

// Of the offered types: None when offered (in any position), else VNC
// Authentication; nullopt when neither is there.
std::optional<std::uint8_t> choose_security(std::span<const std::uint8_t> offered);

struct PixelFormat {
  std::uint8_t bits_per_pixel = 32;
  std::uint8_t depth = 24;
  std::uint8_t big_endian = 0;
  std::uint8_t true_colour = 1;
  std::uint16_t red_max = 255;
  std::uint16_t green_max = 255;
  std::uint16_t blue_max = 255;
  std::uint8_t red_shift = 0;
  std::uint8_t green_shift = 8;
  std::uint8_t blue_shift = 16;
  bool operator==(const PixelFormat&) const = default;
};

struct ServerInit {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  PixelFormat format;
  std::string name;
};

inline constexpr std::size_t SERVER_INIT_FIXED = 24;
// The name's length of a ServerInit header (its first 24 bytes), checked:
// sides 1..MAX_SCREEN_SIDE, name at most MAX_DESKTOP_NAME.
std::uint32_t server_init_name_length(std::span<const std::uint8_t, SERVER_INIT_FIXED> head);
ServerInit decode_server_init(std::span<const std::uint8_t, SERVER_INIT_FIXED> head, std::span<const std::uint8_t> name);

// ---- client messages ----
Bytes encode_client_init(bool shared);
Bytes encode_set_pixel_format(const PixelFormat& pf);
Bytes encode_set_encodings(std::span<const std::int32_t> encodings);
Bytes encode_framebuffer_update_request(bool incremental, std::uint16_t x, std::uint16_t y, std::uint16_t w,
                                        std::uint16_t h);
Bytes encode_pointer_event(std::uint8_t button_mask, std::uint16_t x, std::uint16_t y);
// The same appended to `out` (no allocation while its capacity lasts).
inline constexpr std::size_t POINTER_EVENT_SIZE = 6;
void append_pointer_event(Bytes& out, std::uint8_t button_mask, std::uint16_t x, std::uint16_t y);

// ---- server messages of the normal phase ----
struct RectHeader {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t encoding = 0;
};

// One rectangle with its encoded bytes: Raw pixels (w*h*4) or the ZRLE
// stream's chunk for it (without the length prefix). `data` points into the
// reader's input and stays valid until that input changes.
struct Rectangle {
  RectHeader header;
  std::span<const std::uint8_t> data;
};
struct Bell {};
// A colour map, clipboard text or an empty update: read and dropped.
struct Dropped {};

using ServerItem = std::variant<Rectangle, Bell, Dropped>;

// No item with nothing consumed: need more input. No item with bytes
// consumed (a header, skipped clipboard text): call again with the rest.
struct ReadResult {
  std::size_t consumed = 0;
  std::optional<ServerItem> item;
};

// The server's normal-phase messages, one item per call. Keeps the state
// between calls: the rectangles left of an update, the clipboard bytes left
// to skip (never stored). Throws RfbError on anything malformed.
class ServerReader {
 public:
  ServerReader(std::uint16_t width, std::uint16_t height) : width_(width), height_(height) {}
  ReadResult next(std::span<const std::uint8_t> in);
  // After next() asked for more input: the ZRLE rectangle at the start of
  // `in` whose chunk has partly arrived, with the part of it that has.
  std::optional<Rectangle> arriving_zrle(std::span<const std::uint8_t> in) const;
  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }

 private:
  std::uint16_t width_, height_;
  std::uint32_t rects_left_ = 0;
  std::uint64_t skip_ = 0;
};

// Big-endian fields at a place the caller has checked (toolkit/big_endian.hpp).
inline std::uint16_t be16(const std::uint8_t* p) { return toolkit::read_u16(std::span(p, 2)); }
inline std::uint32_t be32(const std::uint8_t* p) { return toolkit::read_u32(std::span(p, 4)); }

}  // namespace qvl::vnc
