/*
 * Checks read_mouse_data from outside through tables of JSON texts: accepted ones with the values
 * they must give, and refused ones that must also produce an error text. A separate test covers
 * the depth limit for skipped members.
 */
#include "app/contract/mouse_data.hpp"

#include <gtest/gtest.h>

namespace qvl::app {
namespace {

// Covers both input forms, fields in a different order, whitespace, the upper limit 65535 and a
// key written with an escape. The brackets inside the quoted text of the last case must not close
// the containers around it.
TEST(app_mouse_data, Accepted) {
  struct Case {
    const char* json;
    // Values stand in the order offset_x, offset_y, buttons, whatever the order in the text.
    MouseData want;
  };
  const Case cases[] = {
      {R"({"buttons":1,"offset_y":20,"offset_x":10,"extra":[1,2]})", {10, 20, 1}},
      {"[10,20,1]", {10, 20, 1}},
      {" \t\r\n[ 10 , 20 , 1 ] \n", {10, 20, 1}},
      {R"({"offset_x":1023,"offset_y":639,"buttons":300})", {1023, 639, 300}},
      {R"({"offset_x":0,"offset_y":65535,"buttons":0})", {0, 65535, 0}},
      {R"({"offset\u005fx":5,"offset_y":6,"buttons":7})", {5, 6, 7}},
      {R"({"a":{"b":[true,false,null,"\"]}",-1.5e3]},"offset_x":1,"offset_y":2,"buttons":3,"z":{}})", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    std::string err;
    // The error text is passed in so that a failing case prints the reason.
    auto m = read_mouse_data(c.json, &err);
    ASSERT_TRUE(m.has_value()) << c.json << ": " << err;
    EXPECT_EQ(*m, c.want) << c.json;
  }
}

// Most entries differ from a valid payload in one point, so each aims at a single rule of the
// reader.
TEST(app_mouse_data, Refused) {
  const char* cases[] = {
      R"({"offset_x":10,"offset_y":20,"offset_x":11,"buttons":1})",  // duplicate key
      R"({"offset_x":10.5,"offset_y":20,"buttons":1})",
      R"({"offset_x":12.0,"offset_y":20,"buttons":1})",
      R"({"offset_x":1e1,"offset_y":20,"buttons":1})",
      R"({"offset_x":10,"offset_y":-1,"buttons":1})",
      R"({"offset_x":10,"offset_y":65536,"buttons":1})",
      R"({"offset_x":10,"offset_y":20})",  // missing key
      R"({"offset_x":"10","offset_y":20,"buttons":1})",
      R"({"offset_x":010,"offset_y":20,"buttons":1})",
      R"({"offset_x":null,"offset_y":20,"buttons":1})",
      "[10,20]",
      "[10,20,1,4]",
      "[10,20,1] x",
      R"({"offset_x":10,"offset_y":20,"buttons":1}})",
      R"({"offset_x":10,"offset_y":20,"buttons":1,})",
      R"({"offset_x":10,"offset_y":20,"buttons":1,"bad":tru})",
      R"({"offset_x":10,"offset_y":20,"buttons":1,"bad":"\x"})",
      "\"10,20,1\"",
      "12",
      "null",
      "",
      "{",
      "[1,2,",
  };
  for (const char* json : cases) {
    std::string err;
    EXPECT_FALSE(read_mouse_data(json, &err).has_value()) << json;
    EXPECT_FALSE(err.empty()) << json;
  }
}

TEST(app_mouse_data, DeepNestingInASkippedMemberIsRefusedNotWalked) {
  // The brackets are balanced and the three fields are valid, so depth is the only ground for
  // refusal.
  std::string deep = R"({"offset_x":1,"offset_y":2,"buttons":3,"x":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  // Also calls the function without an error string.
  EXPECT_FALSE(read_mouse_data(deep).has_value());
  // Ten arrays reach depth 9 at most, well within the limit of 64.
  std::string ok = R"({"offset_x":1,"offset_y":2,"buttons":3,"x":)" + std::string(10, '[') + std::string(10, ']') + "}";
  EXPECT_TRUE(read_mouse_data(ok).has_value());
}

}  // namespace
}  // namespace qvl::app
