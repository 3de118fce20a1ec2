#include "tosk/message.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace qvl::tosk {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

struct Golden {
  const char* name;
  ToskMessage message;
  const char* wire;
};

const Golden kGolden[] = {
    {"Hello", Hello{"tr"}, "544F534B 01 0002 7472"},
    {"Heartbeat", Heartbeat{}, "544F534B 02"},
    {"Pair", Pair{1, 0x01020304}, "544F534B 03 00000001 01020304"},
    {"Swipe", Swipe{500, 1000, 500, 520, 100}, "544F534B 04 000001F4 000003E8 000001F4 00000208 00000064"},
    {"KeyPress", KeyPress{66}, "544F534B 05 00000042"},
    {"Text", Text{"\xC4\x9F"}, "544F534B 06 0002 C49F"},
    {"Disconnect", Disconnect{}, "544F534B 07"},
    {"TouchDown", TouchDown{1, 10, 20}, "544F534B 08 00000001 0000000A 00000014"},
    {"TouchMove", TouchMove{2, 0x10000, 3}, "544F534B 09 00000002 00010000 00000003"},
    {"TouchUp", TouchUp{0xFFFFFFFF, 0, 1}, "544F534B 0A FFFFFFFF 00000000 00000001"},
    {"HidKeyboard", HidKeyboard{0x02, {4, 5}}, "544F534B 0B 02 02 0405"},
    {"KeyframeRequest", KeyframeRequest{}, "544F534B 0C"},
    {"Nack", Nack{0x0A0B0C0D, {1, 0x0203}}, "544F534B 0D 0A0B0C0D 0002 0001 0203"},
    {"Config", Config{1080, 1920}, "544F534B 10 00000438 00000780"},
    {"VideoFragment", VideoFragment{7, 1, 3, {0xAA, 0xBB}}, "544F534B 11 00000007 0001 0003 AABB"},
    {"Empty18", Empty18{}, "544F534B 12"},
    {"FileOpen", FileOpen{9, 0x0102030405060708, "/a"}, "544F534B 20 00000009 0102030405060708 0002 2F61"},
    {"FileData", FileData{9, 4096, {1, 2, 3}}, "544F534B 21 00000009 0000000000001000 010203"},
    {"FileAck", FileAck{9, 0xFFFFFFFFFFFFFFFF}, "544F534B 22 00000009 FFFFFFFFFFFFFFFF"},
    {"FileResult", FileResult{9, 1, "no"}, "544F534B 23 00000009 01 0002 6E6F"},
    {"SerialOpen", SerialOpen{57600, "/dev/ttyS2"}, "544F534B 30 0000E100 000A 2F6465762F7474795332"},
    {"SerialData", SerialData{{0x24, 0x51}}, "544F534B 31 2451"},
    {"SerialClose", SerialClose{}, "544F534B 32"},
    {"SerialOpenResult", SerialOpenResult{0, "ok"}, "544F534B 33 00 0002 6F6B"},
};

TEST(ToskMessage, GoldenVectorsEncodeAndDecodeEveryKind) {
  std::set<std::uint8_t> kinds;
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.name);
    const Bytes wire = hex(g.wire);
    EXPECT_EQ(encode_tosk_message(g.message), wire);
    auto back = decode_tosk_message(wire);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, g.message);
    kinds.insert(wire[4]);
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<ToskMessage>);
}

TEST(ToskMessage, OnlyTheTwentyFourDefinedTypesDecode) {
  const std::set<int> defined = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18,
                                 32, 33, 34, 35, 48, 49, 50, 51};
  for (int type = 0; type < 256; ++type) {
    Bytes d = {'T', 'O', 'S', 'K', static_cast<std::uint8_t>(type)};
    d.resize(64, 0);  // a body long enough for every type, strings and lists empty
    EXPECT_EQ(decode_tosk_message(d).has_value(), defined.contains(type)) << "type " << type;
  }
}

TEST(ToskMessage, RefusesMalformedDatagrams) {
  struct Case {
    const char* name;
    const char* wire;
  };
  const Case cases[] = {
      {"empty", ""},
      {"4 bytes", "544F534B"},
      {"magic only, no type", "544F534B"},
      {"magic in lower case", "746F736B 02"},
      {"magic cut", "544F53 02"},
      {"type 0 with body", "544F534B 00 0000000000"},
      {"type 14 with body", "544F534B 0E 0000000000"},
      {"type 255 with body", "544F534B FF 0000000000"},
      {"Hello without length", "544F534B 01 00"},
      {"Hello text cut", "544F534B 01 0003 7472"},
      {"Hello bad UTF-8", "544F534B 01 0001 FF"},
      {"Text overlong slash", "544F534B 06 0002 C0AF"},
      {"Text overlong 3-byte", "544F534B 06 0003 E080AF"},
      {"Text surrogate", "544F534B 06 0003 EDA080"},
      {"Text above U+10FFFF", "544F534B 06 0004 F4908080"},
      {"Text cut-off sequence", "544F534B 06 0002 61E2"},
      {"Text lone continuation", "544F534B 06 0001 80"},
      {"HidKeyboard count 7", "544F534B 0B 00 07 01020304050607"},
      {"HidKeyboard key missing", "544F534B 0B 00 02 01"},
      {"HidKeyboard no count", "544F534B 0B 00"},
      {"Nack index missing", "544F534B 0D 00000001 0003 0001 0002"},
      {"Nack half an index", "544F534B 0D 00000001 0001 00"},
      {"Config 12 bytes", "544F534B 10 00000438 000007"},
      {"VideoFragment 12 bytes", "544F534B 11 00000007 0001 00"},
      {"FileOpen path cut", "544F534B 20 00000009 0102030405060708 0005 2F61"},
      {"FileData 16 bytes", "544F534B 21 00000009 00000000000010"},
      {"FileAck 16 bytes", "544F534B 22 00000009 00000000000000"},
      {"FileResult 11 bytes", "544F534B 23 00000009 01 00"},
      {"SerialOpen no port length", "544F534B 30 0000E100"},
      {"SerialOpenResult 7 bytes", "544F534B 33 00 00"},
      {"TouchDown 16 bytes", "544F534B 08 00000001 0000000A 000000"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_tosk_message(hex(c.wire)).has_value()) << c.name;
  }
}

TEST(ToskMessage, AcceptsShortestFormsAndIgnoresTrailingBytes) {
  struct Case {
    const char* name;
    const char* wire;
    ToskMessage expected;
  };
  const Case cases[] = {
      {"Heartbeat", "544F534B 02", Heartbeat{}},
      {"Heartbeat of 9 bytes", "544F534B 02 01020304", Heartbeat{}},
      {"Hello empty text", "544F534B 01 0000", Hello{""}},
      {"Hello with trailing bytes", "544F534B 01 0002 7472 FFFF", Hello{"tr"}},
      {"Text four-byte sequence", "544F534B 06 0004 F09F9880", Text{"\xF0\x9F\x98\x80"}},
      {"HidKeyboard no keys, 7 bytes", "544F534B 0B 00 00", HidKeyboard{0, {}}},
      {"Nack count 0", "544F534B 0D 00000001 0000", Nack{1, {}}},
      {"Nack count 2 of 3 present", "544F534B 0D 00000001 0002 0001 0002 0003", Nack{1, {1, 2}}},
      {"Config big-endian", "544F534B 10 00000438 00000780", Config{1080, 1920}},
      {"Config of 20 bytes", "544F534B 10 00000438 00000780 01020304050607", Config{1080, 1920}},
      {"VideoFragment no data", "544F534B 11 00000007 0000 0001", VideoFragment{7, 0, 1, {}}},
      {"FileData no data", "544F534B 21 00000009 0000000000000000", FileData{9, 0, {}}},
      {"FileResult empty message", "544F534B 23 00000009 00 0000", FileResult{9, 0, ""}},
      {"SerialData empty", "544F534B 31", SerialData{{}}},
      {"SerialOpenResult empty message", "544F534B 33 05 0000", SerialOpenResult{5, ""}},
  };
  for (const auto& c : cases) {
    auto m = decode_tosk_message(hex(c.wire));
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(*m, c.expected) << c.name;
  }
}

TEST(ToskMessage, HidKeyboardKeepsTheFirstSixKeys) {
  const Bytes wire = encode_tosk_message(HidKeyboard{0x01, {1, 2, 3, 4, 5, 6, 7, 8}});
  EXPECT_EQ(wire, hex("544F534B 0B 01 06 010203040506"));
  EXPECT_EQ(decode_tosk_message(wire), ToskMessage(HidKeyboard{0x01, {1, 2, 3, 4, 5, 6}}));
}

TEST(ToskMessage, OverlongTextIsCutAtASequenceBoundary) {
  std::string text(65534, 'a');
  text += "\xC4\x9F";  // 65536 bytes: the two-byte letter does not fit
  const Bytes wire = encode_tosk_message(Hello{text});
  ASSERT_EQ(wire.size(), 7u + 65534u);
  auto back = decode_tosk_message(wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<Hello>(*back).text, std::string(65534, 'a'));
}

TEST(ToskMessage, PeekVideoFragmentMatchesTheDecoder) {
  const Bytes wire = hex("544F534B 11 00000102 0003 0004 010203");
  auto view = peek_video_fragment(wire);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->id, 0x102u);
  EXPECT_EQ(view->index, 3);
  EXPECT_EQ(view->count, 4);
  EXPECT_EQ(Bytes(view->data.begin(), view->data.end()), Bytes({1, 2, 3}));
  EXPECT_FALSE(peek_video_fragment(hex("544F534B 11 00000102 0003 00")).has_value());
  EXPECT_FALSE(peek_video_fragment(hex("544F534B 10 00000438 00000780")).has_value());
}

// Random datagrams: the decoder never reads out of bounds (run under the
// sanitizers too) and whatever it accepts re-encodes to a prefix of the input
// for messages without a trailing bytes field.
TEST(ToskMessage, RandomDatagramsReencodeConsistently) {
  std::mt19937 rng(7);
  const std::uint8_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18,
                                32, 33, 34, 35, 48, 49, 50, 51};
  for (int i = 0; i < 20000; ++i) {
    Bytes d = {'T', 'O', 'S', 'K', types[rng() % std::size(types)]};
    std::size_t len = rng() % 40;
    for (std::size_t k = 0; k < len; ++k) d.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8));
    auto m = decode_tosk_message(d);
    if (!m) continue;
    Bytes again = encode_tosk_message(*m);
    ASSERT_LE(again.size(), d.size());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), d.begin()));
    EXPECT_EQ(decode_tosk_message(again), m);
  }
}

}  // namespace
}  // namespace qvl::tosk
