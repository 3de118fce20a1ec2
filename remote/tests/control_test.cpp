#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/control.hpp"

namespace qvl::remote {
namespace {

std::string hex(const ControlMessage& m) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (auto b : m) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string zeros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " 00";
  return out;
}

struct Case {
  const char* what;
  ControlMessage message;
  std::string bytes;
};

// Every message as the commands build it (action mapping, pointer id,
// pressure, scroll conversion, key padding), byte for byte.
TEST(ControlMessages, EncodeToTheExactBytes) {
  const std::vector<std::uint8_t> none, one{4}, eight{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Case> cases = {
      {"keycode down 66", encode_inject_keycode(0, 66, 0), "00 00 00 00 00 42 00 00 00 00 00 00 00 00"},
      {"keycode action 5 -> up", encode_inject_keycode(1, 66, 0x11223344), "00 01 00 00 00 42 00 00 00 00 11 22 33 44"},
      {"touch down", encode_page_touch(0, 100, 200, 1080, 1920),
       "02 00 FF FF FF FF FF FF FF FE 00 00 00 64 00 00 00 C8 04 38 07 80 FF FF" + zeros(8)},
      {"touch up at x -5", encode_page_touch(1, -5, 200, 1080, 1920),
       "02 01 FF FF FF FF FF FF FF FE FF FF FF FB 00 00 00 C8 04 38 07 80 00 00" + zeros(8)},
      {"touch action 7 -> move", encode_page_touch(7, 1, 2, 3, 4),
       "02 02 FF FF FF FF FF FF FF FE 00 00 00 01 00 00 00 02 00 03 00 04 FF FF" + zeros(8)},
      {"scroll -1", encode_inject_scroll(10, 20, 800, 480, 0, -1, 0),
       "03 00 00 00 0A 00 00 00 14 03 20 01 E0 00 00 F8 00 00 00 00 00"},
      {"scroll 16 / -16", encode_inject_scroll(0, 0, 0, 0, 16, -16, 0),
       "03 00 00 00 00 00 00 00 00 00 00 00 00 7F FF 80 00 00 00 00 00"},
      {"scroll 100 / -100", encode_inject_scroll(0, 0, 0, 0, 100, -100, 0),
       "03 00 00 00 00 00 00 00 00 00 00 00 00 7F FF 80 00 00 00 00 00"},
      {"scroll 0.5 / 0.001", encode_inject_scroll(0, 0, 0, 0, 0.5f, 0.001f, 0),
       "03 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00 02 00 00 00 00"},
      {"hid [4]", encode_uhid_input(2, one), "0D 00 01 00 08 02 00 04 00 00 00 00 00"},
      {"hid []", encode_uhid_input(0, none), "0D 00 01 00 08 00 00 00 00 00 00 00 00"},
      {"hid 8 keys", encode_uhid_input(0x81, eight), "0D 00 01 00 08 81 00 01 02 03 04 05 06"},
      {"uhid create", encode_uhid_create(),
       "0C 00 01 00 00 00 00 13 "
       "52 65 6D 6F 74 65 20 48 49 44 20 4B 65 79 62 6F 61 72 64 "
       "00 2D "
       "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 "
       "95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(c.message), c.bytes) << c.what;
    EXPECT_EQ(c.message.size(), control_message_size(c.message[0])) << c.what;
  }
}

TEST(ControlMessages, ConversionsClampBeforeConverting) {
  EXPECT_EQ(pressure_field(2.0f), 0xFFFF);
  EXPECT_EQ(pressure_field(-1.0f), 0);
  EXPECT_EQ(pressure_field(0.5f), 32767);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(pressure_field(inf), 0xFFFF);
  EXPECT_EQ(scroll_field(inf), 32767);
  EXPECT_EQ(scroll_field(-inf), -32768);
  EXPECT_EQ(scroll_field(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(scroll_field(1.0f), 2048);
  EXPECT_EQ(control_message_size(1), 0u);
}

}  // namespace
}  // namespace qvl::remote
