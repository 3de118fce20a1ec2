#include "vnc/rfb.hpp"

#include "runtime/text.hpp"
#include "toolkit/big_endian.hpp"

#include <algorithm>

namespace qvl::vnc {

namespace {

using toolkit::put_u16;
using toolkit::put_u32;

bool digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

int number3(const std::uint8_t* p) { return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'); }

}  // namespace

Version choose_version(std::span<const std::uint8_t, PROTOCOL_VERSION_SIZE> s) {
  const bool shaped = s[0] == 'R' && s[1] == 'F' && s[2] == 'B' && s[3] == ' ' && digit(s[4]) && digit(s[5]) &&
                      digit(s[6]) && s[7] == '.' && digit(s[8]) && digit(s[9]) && digit(s[10]) && s[11] == '\n';
  if (!shaped) throw RfbError("RFB version ? not supported");
  const Version server{number3(&s[4]), number3(&s[8])};
  const auto text = runtime::fmt_text("{}.{}", server.major, server.minor);
  if (server.major < 3 || (server.major == 3 && server.minor < 3))
    throw RfbError(runtime::fmt_text("RFB version {} not supported", text));
  if (server.major > 3 || server.minor >= 8) return {3, 8};
  if (server.minor == 7) return {3, 7};
  return {3, 3};
}

Bytes encode_protocol_version(Version v) {
  Bytes b{'R', 'F', 'B', ' '};
  for (int part : {v.major, v.minor}) {
    b.push_back(static_cast<std::uint8_t>('0' + part / 100 % 10));
    b.push_back(static_cast<std::uint8_t>('0' + part / 10 % 10));
    b.push_back(static_cast<std::uint8_t>('0' + part % 10));
    b.push_back('.');
  }
  b.back() = '\n';
  return b;
}

std::optional<std::uint8_t> choose_security(std::span<const std::uint8_t> offered) {
  if (std::find(offered.begin(), offered.end(), SECURITY_NONE) != offered.end()) return SECURITY_NONE;
  if (std::find(offered.begin(), offered.end(), SECURITY_VNC_AUTH) != offered.end()) return SECURITY_VNC_AUTH;
  return std::nullopt;
}

std::uint32_t server_init_name_length(std::span<const std::uint8_t, SERVER_INIT_FIXED> h) {
  const auto w = be16(&h[0]), ht = be16(&h[2]);
  if (w < 1 || w > MAX_SCREEN_SIDE || ht < 1 || ht > MAX_SCREEN_SIDE)
    throw RfbError(runtime::fmt_text("screen size {}x{} out of range (1x1 to {}x{})", w, ht, MAX_SCREEN_SIDE,
                                     MAX_SCREEN_SIDE));
  const auto n = be32(&h[20]);
  if (n > MAX_DESKTOP_NAME) throw RfbError(runtime::fmt_text("desktop name of {} bytes too long", n));
  return n;
}

ServerInit decode_server_init(std::span<const std::uint8_t, SERVER_INIT_FIXED> h, std::span<const std::uint8_t> name) {
  ServerInit si;
  si.width = be16(&h[0]);
  si.height = be16(&h[2]);
  si.format = PixelFormat{h[4], h[5], h[6], h[7], be16(&h[8]), be16(&h[10]), be16(&h[12]), h[14], h[15], h[16]};
  si.name.assign(name.begin(), name.end());
  return si;
}

Bytes encode_client_init(bool shared) { return Bytes{static_cast<std::uint8_t>(shared ? 1 : 0)}; }

Bytes encode_set_pixel_format(const PixelFormat& pf) {
  Bytes b{MSG_SET_PIXEL_FORMAT, 0, 0, 0, pf.bits_per_pixel, pf.depth, pf.big_endian, pf.true_colour};
  put_u16(b, pf.red_max);
  put_u16(b, pf.green_max);
  put_u16(b, pf.blue_max);
  b.insert(b.end(), {pf.red_shift, pf.green_shift, pf.blue_shift, 0, 0, 0});
  return b;
}

Bytes encode_set_encodings(std::span<const std::int32_t> encodings) {
  Bytes b{MSG_SET_ENCODINGS, 0};
  put_u16(b, static_cast<std::uint16_t>(encodings.size()));
  for (auto e : encodings) put_u32(b, static_cast<std::uint32_t>(e));
  return b;
}

Bytes encode_framebuffer_update_request(bool incremental, std::uint16_t x, std::uint16_t y, std::uint16_t w,
                                        std::uint16_t h) {
  Bytes b{MSG_FRAMEBUFFER_UPDATE_REQUEST, static_cast<std::uint8_t>(incremental ? 1 : 0)};
  put_u16(b, x);
  put_u16(b, y);
  put_u16(b, w);
  put_u16(b, h);
  return b;
}

Bytes encode_pointer_event(std::uint8_t button_mask, std::uint16_t x, std::uint16_t y) {
  Bytes b;
  b.reserve(POINTER_EVENT_SIZE);
  append_pointer_event(b, button_mask, x, y);
  return b;
}

void append_pointer_event(Bytes& out, std::uint8_t button_mask, std::uint16_t x, std::uint16_t y) {
  out.push_back(MSG_POINTER_EVENT);
  out.push_back(button_mask);
  put_u16(out, x);
  put_u16(out, y);
}

std::optional<Rectangle> ServerReader::arriving_zrle(std::span<const std::uint8_t> in) const {
  if (skip_ > 0 || rects_left_ == 0 || in.size() <= 16) return std::nullopt;
  const std::uint8_t* p = in.data();
  const RectHeader h{be16(p), be16(p + 2), be16(p + 4), be16(p + 6), static_cast<std::int32_t>(be32(p + 8))};
  // next() has checked the rectangle and its length.
  if (h.encoding != ENCODING_ZRLE) return std::nullopt;
  const std::size_t length = be32(p + 12);
  return Rectangle{h, in.subspan(16, std::min(length, in.size() - 16))};
}

ReadResult ServerReader::next(std::span<const std::uint8_t> in) {
  ReadResult r;
  if (skip_ > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, in.size()));
    skip_ -= n;
    r.consumed = n;
    if (skip_ > 0) return r;
    r.item = Dropped{};
    return r;
  }
  const std::uint8_t* p = in.data();
  const std::size_t n = in.size();

  if (rects_left_ > 0) {
    if (n < 12) return r;
    RectHeader h{be16(p), be16(p + 2), be16(p + 4), be16(p + 6), static_cast<std::int32_t>(be32(p + 8))};
    if (std::uint32_t{h.x} + h.width > width_ || std::uint32_t{h.y} + h.height > height_)
      throw RfbError(runtime::fmt_text("rectangle {}x{} at {},{} outside the {}x{} screen", h.width, h.height, h.x,
                                       h.y, width_, height_));
    std::size_t head = 12;
    std::uint64_t length = 0;
    if (h.encoding == ENCODING_RAW) {
      length = std::uint64_t{h.width} * h.height * 4;
    } else if (h.encoding == ENCODING_ZRLE) {
      if (n < 16) return r;
      length = be32(p + 12);
      if (length > MAX_ZRLE_LENGTH) throw RfbError(runtime::fmt_text("ZRLE data of {} bytes too long", length));
      head = 16;
    } else {
      throw RfbError(runtime::fmt_text("unrequested encoding {}", h.encoding));
    }
    if (n - head < length) return r;
    --rects_left_;
    r.consumed = head + static_cast<std::size_t>(length);
    r.item = Rectangle{h, in.subspan(head, static_cast<std::size_t>(length))};
    return r;
  }

  if (n < 1) return r;
  switch (p[0]) {
    case MSG_FRAMEBUFFER_UPDATE: {
      if (n < 4) return r;
      rects_left_ = be16(p + 2);
      r.consumed = 4;
      if (rects_left_ == 0) r.item = Dropped{};
      return r;
    }
    case MSG_SET_COLOUR_MAP_ENTRIES: {
      if (n < 6) return r;
      const std::size_t size = 6 + std::size_t{be16(p + 4)} * 6;
      if (n < size) return r;
      r.consumed = size;
      r.item = Dropped{};
      return r;
    }
    case MSG_BELL:
      r.consumed = 1;
      r.item = Bell{};
      return r;
    case MSG_SERVER_CUT_TEXT: {
      if (n < 8) return r;
      skip_ = be32(p + 4);
      r.consumed = 8;
      if (skip_ == 0) r.item = Dropped{};
      return r;
    }
    default:
      throw RfbError(runtime::fmt_text("unknown server message type {}", p[0]));
  }
}

}  // namespace qvl::vnc
