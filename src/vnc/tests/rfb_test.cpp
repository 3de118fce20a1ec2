#include "vnc/rfb.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace qvl::vnc {
namespace {

std::array<std::uint8_t, 12> version_text(const char* s) {
  std::array<std::uint8_t, 12> a{};
  std::memcpy(a.data(), s, 12);
  return a;
}

TEST(vnc_rfb, VersionIsTheLowerOf38AndTheServers) {
  struct Case {
    const char* server;
    Version ours;
  } cases[] = {{"RFB 003.003\n", {3, 3}}, {"RFB 003.005\n", {3, 3}}, {"RFB 003.006\n", {3, 3}},
               {"RFB 003.007\n", {3, 7}}, {"RFB 003.008\n", {3, 8}}, {"RFB 003.889\n", {3, 8}},
               {"RFB 004.001\n", {3, 8}}};
  for (auto& c : cases) EXPECT_EQ(choose_version(version_text(c.server)), c.ours) << c.server;
  EXPECT_EQ(encode_protocol_version({3, 7}), (Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '7', '\n'}));
}

TEST(vnc_rfb, VersionsBelow33OrMalformedAreRefused) {
  struct Case {
    const char* server;
    const char* text;
  } cases[] = {{"RFB 003.002\n", "RFB version 3.2 not supported"},
               {"RFB 002.009\n", "RFB version 2.9 not supported"},
               {"RFB 003.00a\n", "RFB version ? not supported"},
               {"HTTP/1.1 200", "RFB version ? not supported"}};
  for (auto& c : cases) {
    try {
      choose_version(version_text(c.server));
      ADD_FAILURE() << c.server;
    } catch (const RfbError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(vnc_rfb, SecurityNoneWinsInEitherOrderElseVncAuth) {
  struct Case {
    Bytes offered;
    std::optional<std::uint8_t> chosen;
  } cases[] = {{{1}, 1}, {{2}, 2}, {{1, 2}, 1}, {{2, 1}, 1}, {{16, 2, 19}, 2}, {{16, 18}, std::nullopt}, {{}, std::nullopt}};
  for (auto& c : cases) EXPECT_EQ(choose_security(c.offered), c.chosen);
}

TEST(vnc_rfb, ClientMessagesByteExact) {
  EXPECT_EQ(encode_client_init(false), Bytes{0});
  EXPECT_EQ(encode_set_pixel_format(PixelFormat{}),
            (Bytes{0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0}));
  const std::int32_t zrle[] = {16};
  EXPECT_EQ(encode_set_encodings(zrle), (Bytes{2, 0, 0, 1, 0, 0, 0, 16}));
  EXPECT_EQ(encode_framebuffer_update_request(false, 0, 0, 1024, 640), (Bytes{3, 0, 0, 0, 0, 0, 4, 0, 2, 128}));
  EXPECT_EQ(encode_framebuffer_update_request(true, 1, 2, 3, 4), (Bytes{3, 1, 0, 1, 0, 2, 0, 3, 0, 4}));
  EXPECT_EQ(encode_pointer_event(4, 1023, 639), (Bytes{5, 4, 3, 255, 2, 127}));
}

std::array<std::uint8_t, 24> init_head(std::uint16_t w, std::uint16_t h, std::uint32_t name) {
  std::array<std::uint8_t, 24> a{};
  a[0] = static_cast<std::uint8_t>(w >> 8);
  a[1] = static_cast<std::uint8_t>(w);
  a[2] = static_cast<std::uint8_t>(h >> 8);
  a[3] = static_cast<std::uint8_t>(h);
  for (int i = 0; i < 4; ++i) a[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(name >> (24 - 8 * i));
  return a;
}

TEST(vnc_rfb, ServerInitCaps) {
  EXPECT_EQ(server_init_name_length(init_head(1, 1, 0)), 0u);
  EXPECT_EQ(server_init_name_length(init_head(8192, 8192, 4096)), 4096u);
  for (auto h : {init_head(0, 10, 0), init_head(10, 0, 0), init_head(8193, 10, 0), init_head(10, 8193, 0), init_head(65535, 65535, 0),
                 init_head(10, 10, 4097), init_head(10, 10, 0xFFFFFFFF)})
    EXPECT_THROW(server_init_name_length(h), RfbError);
}

// Every item the reader yields for `stream`, fed in pieces of `step` bytes
// the way a socket might deliver them; `arriving` gets how much of a ZRLE
// chunk had come each time the reader asked for more.
std::vector<ServerItem> read_all(ServerReader& r, const Bytes& stream, std::size_t step, std::vector<Bytes>* payloads,
                                 std::vector<std::size_t>* arriving = nullptr) {
  std::vector<ServerItem> items;
  Bytes pending;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + step)));
    for (;;) {
      auto res = r.next(pending);
      if (res.item) {
        if (auto* rect = std::get_if<Rectangle>(&*res.item); rect && payloads)
          payloads->emplace_back(rect->data.begin(), rect->data.end());
        items.push_back(*res.item);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(res.consumed));
      if (!res.item && res.consumed == 0) {
        if (auto part = r.arriving_zrle(pending); part && arriving) {
          EXPECT_EQ(part->header.encoding, ENCODING_ZRLE);
          arriving->push_back(part->data.size());
        }
        break;
      }
    }
  }
  EXPECT_TRUE(pending.empty());
  return items;
}

TEST(vnc_rfb, ServerMessagesInAnyPieces) {
  const Bytes stream = {
      0, 0, 0, 2,                                        // update, 2 rectangles
      0, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 9, 8, 7, 6,    // raw 1x1 at (1,2)
      0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 16, 0, 0, 0, 3, 0xA, 0xB, 0xC,  // zrle 2x1, 3 bytes
      2,                                                 // bell
      3, 0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o',   // cut text, skipped
      1, 0, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6,                // one colour map entry
      0, 0, 0, 0,                                        // empty update
  };
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    ServerReader r(4, 4);
    std::vector<Bytes> payloads;
    std::vector<std::size_t> arriving;
    auto items = read_all(r, stream, step, &payloads, &arriving);
    ASSERT_EQ(items.size(), 6u) << step;
    // Only the ZRLE chunk is seen arriving, and only as far as it has come.
    if (step == 1) {
      EXPECT_EQ(arriving, (std::vector<std::size_t>{1, 2}));
    } else if (step == stream.size()) {
      EXPECT_TRUE(arriving.empty());
    }
    auto& raw = std::get<Rectangle>(items[0]).header;
    EXPECT_EQ(raw.x, 1);
    EXPECT_EQ(raw.y, 2);
    EXPECT_EQ(raw.encoding, ENCODING_RAW);
    EXPECT_EQ(std::get<Rectangle>(items[1]).header.encoding, ENCODING_ZRLE);
    EXPECT_EQ(payloads, (std::vector<Bytes>{{9, 8, 7, 6}, {0xA, 0xB, 0xC}}));
    EXPECT_TRUE(std::holds_alternative<Bell>(items[2]));
    EXPECT_TRUE(std::holds_alternative<Dropped>(items[3]));  // the clipboard
    EXPECT_TRUE(std::holds_alternative<Dropped>(items[4]));
    EXPECT_TRUE(std::holds_alternative<Dropped>(items[5]));
  }
}

TEST(vnc_rfb, LargeCutTextIsSkippedWithoutBeingHeld) {
  ServerReader r(4, 4);
  auto res = r.next(Bytes{3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(res.consumed, 8u);
  Bytes junk(1000, 'x');
  res = r.next(junk);  // taken and forgotten, not kept waiting for 4 GiB
  EXPECT_EQ(res.consumed, 1000u);
  EXPECT_FALSE(res.item);
}

TEST(vnc_rfb, MalformedServerMessagesAreErrors) {
  const Bytes cases[] = {
      {9},                                                            // unknown type
      {0, 0, 0, 1, 0, 3, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0},               // raw past the right edge
      {0, 0, 0, 1, 0, 0, 0, 4, 0, 1, 0, 1, 0, 0, 0, 0},               // past the bottom
      {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 5},               // hextile: not asked for
      {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 16, 4, 0, 0, 1},  // ZRLE over 64 MiB
  };
  for (auto& c : cases) {
    ServerReader r(4, 4);
    EXPECT_THROW(
        {
          auto res = r.next(c);
          r.next(std::span(c).subspan(res.consumed));
        },
        RfbError);
  }
}

}  // namespace
}  // namespace qvl::vnc
