#include "zrle_encode.hpp"

#include <zlib.h>

#include <stdexcept>

namespace qvl::vnc::testing {

Bytes tile_raw(const std::vector<Rgb>& pixels) {
  Bytes b{0};
  for (auto& p : pixels) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes tile_solid(Rgb c) { return Bytes{1, c[0], c[1], c[2]}; }

Bytes tile_packed(const std::vector<Rgb>& palette, const std::vector<int>& indices, int width) {
  Bytes b{static_cast<std::uint8_t>(palette.size())};
  for (auto& p : palette) b.insert(b.end(), p.begin(), p.end());
  const int bits = palette.size() == 2 ? 1 : palette.size() <= 4 ? 2 : 4;
  for (std::size_t row = 0; row < indices.size() / static_cast<std::size_t>(width); ++row) {
    int acc = 0, used = 0;
    for (int x = 0; x < width; ++x) {
      acc = (acc << bits) | indices[row * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      used += bits;
      if (used == 8) {
        b.push_back(static_cast<std::uint8_t>(acc));
        acc = used = 0;
      }
    }
    if (used) b.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
  }
  return b;
}

void append_run_length(Bytes& out, int length) {
  int rest = length - 1;
  while (rest >= 255) {
    out.push_back(255);
    rest -= 255;
  }
  out.push_back(static_cast<std::uint8_t>(rest));
}

Bytes tile_plain_rle(const std::vector<std::pair<Rgb, int>>& runs) {
  Bytes b{128};
  for (auto& [c, n] : runs) {
    b.insert(b.end(), c.begin(), c.end());
    append_run_length(b, n);
  }
  return b;
}

Bytes tile_palette_rle(const std::vector<Rgb>& palette, const std::vector<std::pair<int, int>>& runs) {
  Bytes b{static_cast<std::uint8_t>(128 + palette.size())};
  for (auto& p : palette) b.insert(b.end(), p.begin(), p.end());
  for (auto& [i, n] : runs) {
    if (n == 1) {
      b.push_back(static_cast<std::uint8_t>(i));
    } else {
      b.push_back(static_cast<std::uint8_t>(i | 0x80));
      append_run_length(b, n);
    }
  }
  return b;
}

struct Deflater::State {
  z_stream z{};
};

Deflater::Deflater() : s_(std::make_unique<State>()) {
  if (deflateInit(&s_->z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
}
Deflater::~Deflater() { deflateEnd(&s_->z); }

Bytes Deflater::chunk(const Bytes& plain) {
  Bytes out(deflateBound(&s_->z, static_cast<uLong>(plain.size())) + 64);
  s_->z.next_in = const_cast<Bytef*>(plain.data());
  s_->z.avail_in = static_cast<uInt>(plain.size());
  s_->z.next_out = out.data();
  s_->z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s_->z, Z_SYNC_FLUSH) != Z_OK || s_->z.avail_in != 0) throw std::runtime_error("deflate");
  out.resize(out.size() - s_->z.avail_out);
  return out;
}

}  // namespace qvl::vnc::testing
