#include "vnc/zrle.hpp"

#include "runtime/text.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qvl::vnc {

namespace {
// Large enough for the biggest single pull: a raw 64x64 tile of CPIXELs.
constexpr std::size_t WINDOW = 32 * 1024;
constexpr std::size_t CPIXEL = 3;

// The most inflated bytes the tiles of a width x height rectangle can hold:
// a sub-encoding byte and a full palette a tile, four bytes a pixel (plain
// RLE of runs of one).
std::size_t most_inflated(std::uint16_t width, std::uint16_t height) {
  const std::size_t tiles = ((std::size_t{width} + ZRLE_TILE - 1) / ZRLE_TILE) *
                            ((std::size_t{height} + ZRLE_TILE - 1) / ZRLE_TILE);
  return tiles * (1 + 127 * CPIXEL) + std::size_t{width} * height * 4;
}
}  // namespace

struct ZrleDecoder::Stream {
  z_stream z{};
  bool broken = false;
  std::array<std::uint8_t, WINDOW> window{};
  std::size_t pos = 0, end = 0;  // inflated bytes not used yet: window[pos, end)
  // Inflated ahead of the tile parser: ahead[ahead_pos, ahead_end).
  Bytes ahead;
  std::size_t ahead_pos = 0, ahead_end = 0;

  Stream() {
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("zlib initialisation failed");
  }
  ~Stream() { inflateEnd(&z); }

  void fail(const char* text) {
    broken = true;
    throw RfbError(text);
  }

  // The next n (<= WINDOW) inflated bytes, inflating from the chunk only as
  // far as they need.
  const std::uint8_t* take(std::size_t n) {
    if (end - pos < n) {
      std::memmove(window.data(), window.data() + pos, end - pos);
      end -= pos;
      pos = 0;
      if (const std::size_t early = std::min(ahead_end - ahead_pos, WINDOW - end); early > 0) {
        std::memcpy(window.data() + end, ahead.data() + ahead_pos, early);
        ahead_pos += early;
        end += early;
      }
      while (end < n) {
        z.next_out = window.data() + end;
        z.avail_out = static_cast<uInt>(WINDOW - end);
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t got = WINDOW - end - z.avail_out;
        end += got;
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) fail("ZRLE data corrupt");
        if (end < n && (got == 0 || rc == Z_STREAM_END)) fail("ZRLE data ended early");
      }
    }
    const std::uint8_t* p = window.data() + pos;
    pos += n;
    return p;
  }
  std::uint8_t byte() { return *take(1); }

  // What is left of the chunk must inflate to nothing (a flush marker).
  void finish() {
    if (pos != end || ahead_pos != ahead_end) fail("ZRLE data longer than its rectangle");
    ahead_pos = ahead_end = 0;
    std::array<std::uint8_t, 64> scratch{};
    while (z.avail_in > 0) {
      z.next_out = scratch.data();
      z.avail_out = static_cast<uInt>(scratch.size());
      const int rc = inflate(&z, Z_SYNC_FLUSH);
      if (z.avail_out != scratch.size()) fail("ZRLE data longer than its rectangle");
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) fail("ZRLE data corrupt");
      if (rc != Z_OK) break;
    }
  }
};

// One chunk's pieces inflated ahead of its tiles; the buffer keeps its size
// for the next rectangle.
void ZrleDecoder::inflate_ahead(std::span<const std::uint8_t> part, std::uint16_t width, std::uint16_t height) {
  Stream& s = *s_;
  if (s.broken) throw RfbError("ZRLE stream unusable after an error");
  const std::size_t most = most_inflated(width, height);
  s.z.next_in = const_cast<Bytef*>(part.data());  // zlib's API is not const; it only reads
  s.z.avail_in = static_cast<uInt>(part.size());
  while (s.z.avail_in > 0) {
    const std::size_t room = std::min(s.ahead.size(), most);
    if (s.ahead_end == room && room < most) {
      s.ahead.resize(std::min(most, std::max<std::size_t>(64 * 1024, s.ahead.size() * 2)));
      continue;
    }
    if (s.ahead_end == most) {
      // All the tiles can hold is there (none at all for a rectangle of
      // zero area): what is left may inflate to nothing, as a flush marker
      // does, exactly as decode() accepts it.
      std::array<std::uint8_t, 64> scratch{};
      s.z.next_out = scratch.data();
      s.z.avail_out = static_cast<uInt>(scratch.size());
      const int rc = inflate(&s.z, Z_SYNC_FLUSH);
      if (s.z.avail_out != scratch.size()) s.fail("ZRLE data longer than its rectangle");
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) s.fail("ZRLE data corrupt");
      if (rc != Z_OK) break;
      continue;
    }
    s.z.next_out = s.ahead.data() + s.ahead_end;
    s.z.avail_out = static_cast<uInt>(room - s.ahead_end);
    const int rc = inflate(&s.z, Z_SYNC_FLUSH);
    s.ahead_end = room - s.z.avail_out;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) s.fail("ZRLE data corrupt");
    if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;  // what follows is decode()'s to refuse
  }
  s.z.avail_in = 0;
}

ZrleDecoder::ZrleDecoder() : s_(std::make_unique<Stream>()) {}
ZrleDecoder::~ZrleDecoder() = default;

Bytes ZrleDecoder::decode(std::span<const std::uint8_t> chunk, std::uint16_t width, std::uint16_t height) {
  Stream& s = *s_;
  if (s.broken) throw RfbError("ZRLE stream unusable after an error");
  s.z.next_in = const_cast<Bytef*>(chunk.data());  // zlib's API is not const; it only reads
  s.z.avail_in = static_cast<uInt>(chunk.size());
  Bytes out(std::size_t{width} * height * 4);

  // Pixel x of row y of the output; pixels are written a row at a time, with
  // no division per pixel.
  auto at = [&](int x, int y) {
    return out.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  };
  auto put = [](std::uint8_t* d, const std::uint8_t* c) {
    d[0] = c[0];
    d[1] = c[1];
    d[2] = c[2];
    d[3] = 255;
  };

  std::array<std::uint8_t, 127 * CPIXEL> palette{};
  for (int ty = 0; ty < height; ty += ZRLE_TILE) {
    const int th = std::min(ZRLE_TILE, height - ty);
    for (int tx = 0; tx < width; tx += ZRLE_TILE) {
      const int tw = std::min(ZRLE_TILE, width - tx);
      const int count = tw * th;
      const std::uint8_t sub = s.byte();
      if (sub == 0) {
        const std::uint8_t* p = s.take(static_cast<std::size_t>(count) * CPIXEL);
        for (int y = 0; y < th; ++y) {
          std::uint8_t* d = at(tx, ty + y);
          for (int x = 0; x < tw; ++x, p += CPIXEL) put(d + 4 * x, p);
        }
      } else if (sub == 1) {
        const std::uint8_t* c = s.take(CPIXEL);
        std::uint8_t* first = at(tx, ty);
        for (int x = 0; x < tw; ++x) put(first + 4 * x, c);
        for (int y = 1; y < th; ++y) std::memcpy(at(tx, ty + y), first, static_cast<std::size_t>(tw) * 4);
      } else if (sub <= 16) {
        const std::size_t n = sub;
        std::memcpy(palette.data(), s.take(n * CPIXEL), n * CPIXEL);
        const int bits = n == 2 ? 1 : n <= 4 ? 2 : 4;
        const unsigned mask = (1u << bits) - 1;
        const std::size_t row_bytes = (static_cast<std::size_t>(tw) * bits + 7) / 8;
        for (int y = 0; y < th; ++y) {
          const std::uint8_t* row = s.take(row_bytes);
          std::uint8_t* d = at(tx, ty + y);
          for (int x = 0; x < tw; ++x) {
            const int bit = x * bits;
            const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            if (index >= n) s.fail("ZRLE palette index out of range");
            put(d + 4 * x, palette.data() + index * CPIXEL);
          }
        }
      } else if (sub == 128 || sub >= 130) {
        const std::size_t n = sub == 128 ? 0 : sub - 128u;
        if (n) std::memcpy(palette.data(), s.take(n * CPIXEL), n * CPIXEL);
        int i = 0, x = 0, y = 0;  // pixels done, and where the next goes
        while (i < count) {
          // Copied at once: the next pull may move the window.
          std::array<std::uint8_t, CPIXEL> c{};
          int run = 1;
          if (n == 0) {
            std::memcpy(c.data(), s.take(CPIXEL), CPIXEL);
            for (std::uint8_t b = 255; b == 255;) {
              b = s.byte();
              run += b;
              if (run > count - i) s.fail("ZRLE run longer than its tile");
            }
          } else {
            const std::uint8_t v = s.byte();
            const std::size_t index = v & 0x7F;
            if (index >= n) s.fail("ZRLE palette index out of range");
            std::memcpy(c.data(), palette.data() + index * CPIXEL, CPIXEL);
            if (v & 0x80) {
              for (std::uint8_t b = 255; b == 255;) {
                b = s.byte();
                run += b;
                if (run > count - i) s.fail("ZRLE run longer than its tile");
              }
            }
          }
          i += run;
          // A run goes on across rows.
          while (run > 0) {
            const int k = std::min(run, tw - x);
            std::uint8_t* d = at(tx + x, ty + y);
            for (int j = 0; j < k; ++j) put(d + 4 * j, c.data());
            run -= k;
            x += k;
            if (x == tw) {
              x = 0;
              ++y;
            }
          }
        }
      } else {
        s.fail("ZRLE sub-encoding not valid");
      }
    }
  }
  s.finish();
  return out;
}

Bytes decode_raw(std::span<const std::uint8_t> data) {
  Bytes out(data.begin(), data.end());
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  return out;
}

}  // namespace qvl::vnc
