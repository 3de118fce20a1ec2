#pragma once
// The ZRLE decoder of one connection (RFC 6143, 7.7.6) for the pixel format
// this viewer asks for: 32 bits per pixel, depth 24, so a CPIXEL is the 3
// bytes red, green, blue. The zlib stream runs across every rectangle of the
// connection; the tile parser pulls inflated bytes as it needs them, so a
// chunk never inflates to more than its rectangle's tiles can use. A chunk
// still arriving can be inflated ahead, piece by piece, so that most of a
// large rectangle's decoding is done by the time its last bytes come.

#include "vnc/rfb.hpp"

#include <memory>

namespace qvl::vnc {

inline constexpr int ZRLE_TILE = 64;

class ZrleDecoder {
 public:
  ZrleDecoder();
  ~ZrleDecoder();
  ZrleDecoder(const ZrleDecoder&) = delete;
  ZrleDecoder& operator=(const ZrleDecoder&) = delete;

  // One rectangle's chunk of the stream to width*height*4 bytes of red,
  // green, blue and alpha 255, row by row. Throws RfbError for a bad
  // sub-encoding, a palette index or run beyond its tile, data that ends
  // early or that holds more than the tiles use. After an error the stream
  // is unusable and the connection must end.
  Bytes decode(std::span<const std::uint8_t> chunk, std::uint16_t width, std::uint16_t height);
  // The next arrived bytes of a width x height rectangle's chunk, inflated
  // now; decode() then takes the rest of the chunk. Throws RfbError, as
  // decode() would, for data that is not zlib or that inflates to more than
  // such a rectangle's tiles can hold.
  void inflate_ahead(std::span<const std::uint8_t> part, std::uint16_t width, std::uint16_t height);

 private:
  struct Stream;
  std::unique_ptr<Stream> s_;
};

// Raw pixels in our format (red, green, blue, unused) with alpha set to 255.
Bytes decode_raw(std::span<const std::uint8_t> data);

}  // namespace qvl::vnc
