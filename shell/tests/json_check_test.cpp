/*
 * Tests is_json_text, a yes-or-no check of whether a text is valid JSON, against nlohmann's parser
 * as the reference. A fixed table covers the grammar and UTF-8 edge cases, further tests pin the
 * byte order mark and very deep nesting, and a repeatable random run damages valid documents and
 * compares the two verdicts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "shell/detail/answer_sink.hpp"

namespace {

using qvl::shell::detail::is_json_text;

TEST(JsonCheck, AcceptsAndRefusesLikeAParser) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"a":[1,-2.5e+3,0.0,true,false,null,"x\u00e9\n"],"b":{}})", true},
      {" [ ] ", true},
      {"\"\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {"0", true},
      {"-0.1E-2", true},
      {"", false},
      {"{", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({1:2})", false},
      {"[1][2]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"1e", false},
      {"tru", false},
      {"nulll", false},
      {"\"\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"a\x01\"", false},
      {"\"unterminated", false},
      {"\"\xc0\xaf\"", false},          // overlong
      {"\"\xed\xa0\x80\"", false},      // UTF-16 surrogate in UTF-8
      {"\"\xf4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\"\xe2\x82\"", false},          // cut short
      {"[1,2]]", false},
      {R"({"a":[}])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_text(c.text), c.valid) << c.text;
    // Checked apart from the line above, so a wrong table row can be told from a wrong checker.
    EXPECT_EQ(nlohmann::json::accept(c.text), c.valid) << "reference disagrees: " << c.text;
  }
}

// The reference skips a byte order mark at the start; JSON's grammar has none.
TEST(JsonCheck, RefusesAByteOrderMarkThatTheReferenceSkips) {
  // The literal is split because a hex escape takes every hex digit that follows: joined,
  // "\xBF1e7" would be read as one oversized escape.
  const std::string text = "\xEF\xBB\xBF" "1e7";
  EXPECT_FALSE(is_json_text(text));
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(JsonCheck, DeepNestingNeitherOverflowsNorPasses) {
  // A checker that recursed once per bracket would need 200000 stack frames here. The second text
  // lacks a single closing bracket, so depth must be counted exactly.
  EXPECT_TRUE(is_json_text(std::string(200000, '[') + std::string(200000, ']')));
  EXPECT_FALSE(is_json_text(std::string(200000, '[') + std::string(199999, ']')));
}

// Random damage to valid documents: the check agrees with nlohmann's parser.
TEST(JsonCheck, AgreesWithTheReferenceOnDamagedDocuments) {
  const std::string corpus[] = {
      R"({"event":"video-frame","payload":{"data":"AAAB","pts":1234,"key":true,"skipped":0}})",
      R"([{"ssid":"Atölye","signal":-61},{"ssid":"x","signal":0}])",
      R"({"pump":true,"power":50,"optical_temp":25.0,"tec_temp":-1.5e-7,"d0":null})",
  };
  // Mostly structural characters, plus stray UTF-8 bytes and a control character, so that edits
  // tend to hit the grammar's edges.
  const std::string alphabet = "\"\\{}[],:u0-. \x80\xc3\xed\xf4\x01tn";
  // A fixed seed gives the same documents on every run, so a mismatch can be reproduced.
  std::mt19937 rng(20261216);
  int mismatches = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s = corpus[round % 3];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The size can't reach zero: at most three edits are made, and every corpus text is far
      // longer.
      const auto at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: s.erase(at, 1); break;
        default: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    if (is_json_text(s) != nlohmann::json::accept(s)) {
      // Prints the first five mismatches only, while the count goes on for the final check.
      if (++mismatches <= 5) ADD_FAILURE() << "disagree on: " << s;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
