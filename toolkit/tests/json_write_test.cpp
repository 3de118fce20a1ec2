#include "toolkit/json_write.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qvl::toolkit {
namespace {

std::string f32(float v) {
  std::string s;
  write_f32(s, v);
  return s;
}

std::string str(std::string_view v) {
  std::string s;
  write_string(s, v);
  return s;
}

TEST(app_json_write, F32Table) {
  struct Case {
    float v;
    const char* text;
  };
  const Case cases[] = {
      {36.5f, "36.5"},
      {20.0f, "20.0"},
      {0.1f, "0.1"},
      {1e20f, "1e20"},
      {1.5e-7f, "1.5e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {0.0f, "0.0"},
      {-2.25f, "-2.25"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {0.00001f, "0.00001"},
      {0.000001f, "1e-6"},
      {123456.79f, "123456.79"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
}

TEST(app_json_write, F32TextReadsBackAsTheSameValue) {
  // Shortest text for f32, not the f64 expansion of the same bits.
  for (float v : {0.1f, 0.3f, 36.6f, 3.14159274f, 1.0e-3f, 7.0e10f, 16777216.0f}) {
    std::string t = f32(v);
    EXPECT_EQ(std::strtof(t.c_str(), nullptr), v) << t;
    EXPECT_LE(t.size(), 14u) << t;
  }
}

TEST(app_json_write, StringEscapes) {
  EXPECT_EQ(str(""), "\"\"");
  EXPECT_EQ(str("Quelt \"A\"\nB\\"), R"("Quelt \"A\"\nB\\")");
  EXPECT_EQ(str(std::string("\r\t\b\f\x01\x1f\x7f", 7)), "\"\\r\\t\\b\\f\\u0001\\u001f\x7f\"");
  EXPECT_EQ(str(std::string("a\0b", 3)), "\"a\\u0000b\"");
  EXPECT_EQ(str("Bağlantı hatası"), "\"Bağlantı hatası\"");
  EXPECT_EQ(str("\xF0\x9F\x98\x80/"), "\"\xF0\x9F\x98\x80/\"");
}

TEST(app_json_write, InvalidUtf8BecomesReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                              // cut short at the end
      {"\xC3(", R + "("},                       // bad continuation
      {"\xE2\x82", R},                          // maximal subpart: one replacement
      {"\xE2\x82(", R + "("},
      {"\xC0\xAF", R + R},                      // overlong lead
      {"\xED\xA0\x80", R + R + R},              // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\x80\x80", R + R},                      // stray continuations
      {"ok\xF0\x9F\x98", "ok" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str(c.in), "\"" + c.out + "\"");
    std::string written = str(c.in);
    EXPECT_EQ(valid_utf8_prefix(written), written.size());
  }
  EXPECT_EQ(json_string("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
}

// The plug-ins and the shell wrote strings with nlohmann-json's replacing
// dump before; the page sees the same bytes from the one writer.
TEST(app_json_write, StringBytesMatchTheReplacingDump) {
  const std::string cases[] = {
      "",           "plain",        "q\"\\/",        std::string("\0\x01\x1f\x7f", 4), "\r\n\t\b\f",
      "\xE2\x80\xA8 \xE2\x80\xA9", "ğüşiöç",   "\xF0\x9F\x98\x80", "a\xFF" "b",    "\xC3",
      "\xC3(",       "\xE2\x82(",   "\xC0\xAF",     "\xED\xA0\x80",     "\xF4\x90\x80\x80", "\x80\x80",
      "ok\xF0\x9F\x98", "\xE0\x80\xAF", "\xF0\x80\x80\x80", "\xF8\x88\x80\x80\x80", "x\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
  };
  for (const auto& c : cases) {
    const auto dumped = nlohmann::json(c).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(str(c), dumped) << nlohmann::json(c).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

TEST(app_json_write, ByteArrays) {
  std::string s = "x";
  write_byte_array(s, std::vector<std::uint8_t>{});
  EXPECT_EQ(s, "x[]");
  s.clear();
  write_byte_array(s, std::vector<std::uint8_t>{0, 255, 17, 9, 100});
  EXPECT_EQ(s, "[0,255,17,9,100]");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  s.clear();
  write_byte_array(s, all);
  std::string want = "[";
  for (int i = 0; i < 256; ++i) want += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(s, want + "]");
}

TEST(app_json_write, ObjectsAppendFieldsInOrder) {
  std::string s = "[";
  JsonObject(s).close();
  EXPECT_EQ(s, "[{}");
  s.clear();
  JsonObject o(s);
  o.text("a", "x\"y").integer("n", -3).boolean("ok", true);
  write_f32(o.key("f"), 0.5f);
  o.close();
  EXPECT_EQ(s, R"({"a":"x\"y","n":-3,"ok":true,"f":0.5})");
}

TEST(app_json_write, NumberTextForMessages) {
  EXPECT_EQ(number_text(10.5), "10.5");
  EXPECT_EQ(number_text(1000.0), "1000.0");
  EXPECT_EQ(number_text(1e300), "1e300");
  EXPECT_EQ(number_text(std::nan("")), "NaN");
}

}  // namespace
}  // namespace qvl::toolkit
