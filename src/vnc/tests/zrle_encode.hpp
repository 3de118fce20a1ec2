#pragma once
// Test fixtures: ZRLE tiles written by hand and one deflate stream per
// connection, flushed per rectangle as servers do.

#include "vnc/rfb.hpp"

#include <array>
#include <memory>
#include <vector>

namespace qvl::vnc::testing {

using Rgb = std::array<std::uint8_t, 3>;

// Tile bodies (sub-encoding byte included).
Bytes tile_raw(const std::vector<Rgb>& pixels);
Bytes tile_solid(Rgb c);
// indices: one per pixel, rows of `width`.
Bytes tile_packed(const std::vector<Rgb>& palette, const std::vector<int>& indices, int width);
// runs: (colour, length).
Bytes tile_plain_rle(const std::vector<std::pair<Rgb, int>>& runs);
// runs: (palette index, length); length 1 is written without a run.
Bytes tile_palette_rle(const std::vector<Rgb>& palette, const std::vector<std::pair<int, int>>& runs);
void append_run_length(Bytes& out, int length);

class Deflater {
 public:
  Deflater();
  ~Deflater();
  // The next chunk of the stream: `plain` compressed, then a sync flush.
  Bytes chunk(const Bytes& plain);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The expected RGBA bytes of one colour.
inline void put_rgba(Bytes& out, Rgb c) { out.insert(out.end(), {c[0], c[1], c[2], 255}); }

}  // namespace qvl::vnc::testing
