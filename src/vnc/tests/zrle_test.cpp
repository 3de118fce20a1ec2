#include "vnc/zrle.hpp"

#include "zrle_encode.hpp"

#include <gtest/gtest.h>

namespace qvl::vnc {
namespace {

using namespace testing;

const Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, GREY{9, 99, 199};

Bytes solid_rgba(Rgb c, int pixels) {
  Bytes out;
  for (int i = 0; i < pixels; ++i) put_rgba(out, c);
  return out;
}

// One 4x2 tile in each sub-encoding, all showing the same picture.
TEST(vnc_zrle, EverySubEncodingOfOneTile) {
  const std::vector<Rgb> picture = {RED, RED, GREEN, BLUE, BLUE, BLUE, BLUE, GREY};
  Bytes expected;
  for (auto c : picture) put_rgba(expected, c);
  const std::vector<Rgb> pal = {RED, GREEN, BLUE, GREY};
  const std::vector<int> idx = {0, 0, 1, 2, 2, 2, 2, 3};
  struct Case {
    const char* name;
    Bytes tile;
  } cases[] = {
      {"raw", tile_raw(picture)},
      {"packed palette of 4 (2 bits)", tile_packed(pal, idx, 4)},
      {"packed palette of 5 (4 bits)", tile_packed({RED, GREEN, BLUE, GREY, {1, 2, 3}}, idx, 4)},
      {"plain RLE", tile_plain_rle({{RED, 2}, {GREEN, 1}, {BLUE, 4}, {GREY, 1}})},
      {"palette RLE", tile_palette_rle(pal, {{0, 2}, {1, 1}, {2, 4}, {3, 1}})},
  };
  for (auto& c : cases) {
    ZrleDecoder d;
    Deflater z;
    EXPECT_EQ(d.decode(z.chunk(c.tile), 4, 2), expected) << c.name;
  }
  ZrleDecoder d;
  Deflater z;
  EXPECT_EQ(d.decode(z.chunk(tile_solid(GREY)), 4, 2), solid_rgba(GREY, 8));
  // Two colours: one bit per pixel, rows padded to a byte.
  EXPECT_EQ(d.decode(z.chunk(tile_packed({RED, BLUE}, {0, 1, 1, 0, 1, 1, 1, 1, 1, 0}, 10)), 10, 1),
            [] {
              Bytes e;
              for (auto c : {RED, BLUE, BLUE, RED, BLUE, BLUE, BLUE, BLUE, BLUE, RED}) put_rgba(e, c);
              return e;
            }());
}

// 130 x 65: three tiles across (64, 64, 2), two down (64, 1); each tile
// solid in its own colour, rows read across the tiles.
TEST(vnc_zrle, EdgeTilesAndOneStreamAcrossRectangles) {
  ZrleDecoder d;
  Deflater z;
  std::vector<Rgb> colours;
  Bytes tiles;
  for (int t = 0; t < 6; ++t) {
    colours.push_back({static_cast<std::uint8_t>(t * 40), static_cast<std::uint8_t>(255 - t), 7});
    auto b = tile_solid(colours.back());
    tiles.insert(tiles.end(), b.begin(), b.end());
  }
  const Bytes out = d.decode(z.chunk(tiles), 130, 65);
  ASSERT_EQ(out.size(), 130u * 65 * 4);
  auto at = [&](int x, int y) {
    const auto* p = &out[(static_cast<std::size_t>(y) * 130 + static_cast<std::size_t>(x)) * 4];
    return Rgb{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(0, 0), colours[0]);
  EXPECT_EQ(at(63, 63), colours[0]);
  EXPECT_EQ(at(64, 0), colours[1]);
  EXPECT_EQ(at(128, 63), colours[2]);
  EXPECT_EQ(at(129, 63), colours[2]);
  EXPECT_EQ(at(0, 64), colours[3]);
  EXPECT_EQ(at(127, 64), colours[4]);
  EXPECT_EQ(at(129, 64), colours[5]);
  // The next rectangle continues the same stream; a long run over a full
  // 64x64 tile takes several 255 bytes.
  EXPECT_EQ(d.decode(z.chunk(tile_plain_rle({{GREEN, 4096}})), 64, 64), solid_rgba(GREEN, 4096));
  Bytes last = solid_rgba(BLUE, 4095);
  put_rgba(last, RED);
  EXPECT_EQ(d.decode(z.chunk(tile_palette_rle({RED, BLUE}, {{1, 4095}, {0, 1}})), 64, 64), last);
}

Bytes with(Bytes b, std::initializer_list<std::uint8_t> more) {
  b.insert(b.end(), more);
  return b;
}

TEST(vnc_zrle, BadTilesEndTheStream) {
  struct Case {
    const char* name;
    Bytes tile;
  } cases[] = {
      {"sub-encoding 17", {17}},
      {"sub-encoding 127", {127}},
      {"sub-encoding 129", {129}},
      {"packed index beyond a palette of 3", tile_packed({RED, GREEN, BLUE}, {0, 1, 2, 3}, 4)},
      {"palette RLE index beyond the palette", tile_palette_rle({RED, GREEN}, {{0, 2}, {2, 2}})},
      {"plain run longer than the tile", tile_plain_rle({{RED, 5}})},
      {"palette run longer than the tile", tile_palette_rle({RED, GREEN}, {{0, 3}, {1, 2}})},
      {"tile cut short", Bytes{0, 1, 2, 3}},
      {"data beyond the tiles", with(tile_solid(RED), {1, 2, 3, 4})},
  };
  for (auto& c : cases) {
    ZrleDecoder d;
    Deflater z;
    EXPECT_THROW(d.decode(z.chunk(c.tile), 4, 1), RfbError) << c.name;
    // Once broken, the stream stays so.
    EXPECT_THROW(d.decode(z.chunk(tile_solid(RED)), 4, 1), RfbError) << c.name;
  }
  ZrleDecoder d;
  EXPECT_THROW(d.decode(Bytes{1, 2, 3, 4, 5}, 4, 1), RfbError);  // not zlib
}

// A chunk that would inflate to 64 MiB is refused soon after the bytes its
// tiles can use: as the tiles pull it, and when it is inflated ahead as it
// arrives (no more is held than such a rectangle's tiles can hold).
TEST(vnc_zrle, InflateOnlyAsFarAsTheTilesNeed) {
  Bytes bomb = tile_solid(RED);
  bomb.resize(64 * 1024 * 1024, 0);
  const Bytes chunk = Deflater().chunk(bomb);
  ASSERT_LT(chunk.size(), 200u * 1024);
  {
    ZrleDecoder d;
    EXPECT_THROW(d.decode(chunk, 4, 1), RfbError);
  }
  ZrleDecoder d;
  EXPECT_THROW(d.inflate_ahead(chunk, 64, 64), RfbError);
  EXPECT_THROW(d.decode(Deflater().chunk(tile_solid(RED)), 4, 1), RfbError);  // broken since
}

// A chunk inflated ahead as its pieces arrive decodes to the same pixels,
// rectangle after rectangle on one stream, whatever the split.
TEST(vnc_zrle, InflatedAheadInPiecesDecodesTheSame) {
  std::uint32_t v = 1;  // noise, new for each rectangle: its chunk is large
  auto next = [&v] { return static_cast<std::uint8_t>((v = v * 1103515245u + 12345u) >> 24); };
  const std::size_t cuts[][2] = {{0, 0}, {1, 2}, {100, 5000}, {7, 0}};
  ZrleDecoder d;
  Deflater z;
  for (const auto& cut : cuts) {
    Bytes tiles, expected(130u * 65 * 4);
    for (int ty = 0; ty < 65; ty += 64)
      for (int tx = 0; tx < 130; tx += 64) {
        std::vector<Rgb> tile;
        for (int y = ty; y < std::min(65, ty + 64); ++y)
          for (int x = tx; x < std::min(130, tx + 64); ++x) {
            tile.push_back({next(), next(), next()});
            Bytes px;
            put_rgba(px, tile.back());
            std::copy(px.begin(), px.end(), expected.begin() + (static_cast<std::ptrdiff_t>(y) * 130 + x) * 4);
          }
        const Bytes t = tile_raw(tile);
        tiles.insert(tiles.end(), t.begin(), t.end());
      }
    const Bytes chunk = z.chunk(tiles);
    ASSERT_GT(chunk.size(), cut[0] + cut[1]);
    d.inflate_ahead(std::span(chunk).subspan(0, cut[0]), 130, 65);
    d.inflate_ahead(std::span(chunk).subspan(cut[0], cut[1]), 130, 65);
    EXPECT_EQ(d.decode(std::span(chunk).subspan(cut[0] + cut[1]), 130, 65), expected) << cut[0] << "+" << cut[1];
    // The stream goes on with a rectangle not inflated ahead.
    EXPECT_EQ(d.decode(z.chunk(tile_solid(GREY)), 4, 2), solid_rgba(GREY, 8));
  }
}

// A rectangle of zero area has a chunk that inflates to nothing (a bare
// flush marker): taken whole or inflated ahead in pieces it decodes to no
// pixels, and the stream goes on; data in such a chunk is refused either way.
TEST(vnc_zrle, ZeroAreaRectanglesDecodeTheSameWholeOrSplit) {
  const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{0, 0}, {5, 0}, {0, 7}};
  for (auto [w, h] : sizes) {
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " cut " + std::to_string(cut));
      Deflater z;
      const Bytes chunk = z.chunk({});
      ASSERT_GT(chunk.size(), cut);
      ZrleDecoder d;
      d.inflate_ahead(std::span(chunk).subspan(0, cut), w, h);
      EXPECT_TRUE(d.decode(std::span(chunk).subspan(cut), w, h).empty());
      EXPECT_EQ(d.decode(z.chunk(tile_solid(GREY)), 4, 2), solid_rgba(GREY, 8));
    }
    Deflater z;
    const Bytes full = z.chunk(tile_solid(RED));
    ZrleDecoder whole, split;
    EXPECT_THROW(whole.decode(full, w, h), RfbError);
    EXPECT_THROW(
        {
          split.inflate_ahead(std::span(full).subspan(0, full.size() - 1), w, h);
          split.decode(std::span(full).subspan(full.size() - 1), w, h);
        },
        RfbError);
  }
}

// What was inflated ahead is held to the same rules as the whole chunk:
// more data than the tiles use is refused when the rectangle is decoded.
TEST(vnc_zrle, InflatedAheadIsCheckedAsTheWholeChunk) {
  {
    ZrleDecoder d;
    Deflater z;
    const Bytes chunk = z.chunk(with(tile_solid(RED), {1, 2, 3, 4}));
    d.inflate_ahead(chunk, 4, 1);
    EXPECT_THROW(d.decode({}, 4, 1), RfbError);
  }
  ZrleDecoder d;
  EXPECT_THROW(d.inflate_ahead(Bytes{1, 2, 3, 4, 5}, 4, 1), RfbError);  // not zlib
}

TEST(vnc_zrle, RawPixelsGetAlpha255) {
  EXPECT_EQ(decode_raw(Bytes{1, 2, 3, 0, 4, 5, 6, 77}), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
}

}  // namespace
}  // namespace qvl::vnc
