#include "runtime/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qvl::runtime::append_utf8;
using qvl::runtime::decode_utf8;
using qvl::runtime::REPLACEMENT_CHARACTER;

TEST(Utf8, DecodesOneCharacterOrTheMaximalSubpartOfABadOne) {
  struct Case {
    std::string bytes;
    char32_t cp;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},  // a literal U+FFFD is a character like any other
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF" "x", 0x10FFFF, 4, true},
      // Ill-formed: each takes only what a single U+FFFD replaces.
      {"\x80", REPLACEMENT_CHARACTER, 1, false},          // lone continuation
      {"\xC0\xAF", REPLACEMENT_CHARACTER, 1, false},      // overlong lead
      {"\xE0\x9F\xBF", REPLACEMENT_CHARACTER, 1, false},  // overlong three bytes
      {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1, false},  // surrogate
      {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false},  // above U+10FFFF
      {"\xF5\x80", REPLACEMENT_CHARACTER, 1, false},
      {"\xFF", REPLACEMENT_CHARACTER, 1, false},
      {"\xE1\x80", REPLACEMENT_CHARACTER, 2, false},          // cut short at the end
      {"\xF1\x80\x80" "A", REPLACEMENT_CHARACTER, 3, false},  // cut short by a new character
      {"\xC2" "A", REPLACEMENT_CHARACTER, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto got = decode_utf8(c.bytes);
    EXPECT_EQ(got.cp, c.cp);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
  }

  // The standard's example of maximal subparts, walked end to end.
  const std::string text = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
  std::u32string walked;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = decode_utf8(std::string_view(text).substr(i));
    walked.push_back(c.cp);
    i += c.length;
  }
  EXPECT_EQ(walked, U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
}

TEST(Utf8, EncodesAtEveryLengthBoundaryAndReadsBack) {
  for (char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000', U'\xFFFF',
                      U'\U00010000', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string out;
    append_utf8(out, cp);
    const std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), want);
    const auto back = decode_utf8(out);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.cp, cp);
    EXPECT_EQ(back.length, want);
  }
}

}  // namespace

namespace {

using qvl::runtime::first_utf8_error;
using qvl::runtime::is_valid_utf8;
using qvl::runtime::lossy_utf8;
using qvl::runtime::utf8_bytes;
using qvl::runtime::utf8_cut;
using qvl::runtime::valid_utf8_prefix;

// The whole-text readings side by side, one row per input: what sanitizing
// gives (one U+FFFD per maximal subpart), whether it validates, how long the
// valid prefix is, and the first error (index, length, cut off at the end).
TEST(Utf8, WholeTextReadings) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string lossy;
    std::size_t prefix;  // == in.size() when valid
    std::size_t error_length;
    bool incomplete;
  };
  const Case cases[] = {
      {"", "", 0, 0, false},
      {"plain", "plain", 5, 0, false},
      {"\xC3\xBC\xF0\x9F\x98\x80\xEF\xBF\xBD", "\xC3\xBC\xF0\x9F\x98\x80\xEF\xBF\xBD", 9, 0, false},
      {"a\x80z", "a" + R + "z", 1, 1, false},                      // stray continuation
      {"\xC0\xAF", R + R, 0, 1, false},                              // overlong lead: one per byte
      {"\xED\xA0\x80", R + R + R, 0, 1, false},                      // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, 0, 1, false},              // above U+10FFFF
      {"\xE2\x82z", R + "z", 0, 2, false},                           // broken by a new character
      {"ok\xF0\x9F\x98", "ok" + R, 2, 3, true},                      // cut off at the end
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80", 0, 3, false},
      {"x\xFF", "x" + R, 1, 1, false},                              // never a lead byte, even last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(lossy_utf8(c.in), c.lossy);
    EXPECT_EQ(lossy_utf8(utf8_bytes(c.in)), c.lossy);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
    const bool valid = c.prefix == c.in.size();
    EXPECT_EQ(is_valid_utf8(c.in), valid);
    EXPECT_EQ(valid_utf8_prefix(c.in), c.prefix);
    const auto error = first_utf8_error(utf8_bytes(c.in));
    ASSERT_EQ(error.has_value(), !valid);
    if (error) {
      EXPECT_EQ(error->valid_up_to, c.prefix);
      EXPECT_EQ(error->length, c.error_length);
      EXPECT_EQ(error->incomplete, c.incomplete);
    }
  }
}

// Cutting to a byte limit steps back to the start of the character the limit
// falls in; text within the limit is kept whole.
TEST(Utf8, CutNeverEndsInsideACharacter) {
  const std::string euro = "a\xE2\x82\xAC";  // 'a' then a three-byte character
  struct Case {
    std::string text;
    std::size_t max;
    std::size_t want;
  };
  const Case cases[] = {
      {euro, 10, 4}, {euro, 4, 4}, {euro, 3, 1}, {euro, 2, 1}, {euro, 1, 1}, {euro, 0, 0},
      {"abc", 2, 2}, {"\x80\x80\x80", 2, 0},  // only continuation bytes: nothing is a safe end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " max " + std::to_string(c.max));
    EXPECT_EQ(utf8_cut(c.text, c.max), c.want);
  }
}

}  // namespace
