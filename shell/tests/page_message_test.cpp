#include <gtest/gtest.h>

#include <string>

#include "page_message.hpp"

namespace qvl::shell::detail {
namespace {

using json = nlohmann::json;

std::string numbers(std::size_t n, const std::string& last = "") {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += std::to_string(i % 256) + ",";
  if (last.empty()) {
    out.pop_back();
  } else {
    out += last;
  }
  return out + "]";
}

// Only long arrays of bytes directly under "args" are packed; anything
// else reads as the DOM parser would have read it.
TEST(PageMessage, PacksLongByteArraysUnderArgsOnly) {
  const std::string text = R"({"kind":"invoke","id":1,"cmd":"c","args":{"jar":)" + numbers(5000) +
                           R"(,"keys":[1,2],"nested":{"deep":)" + numbers(5000) + R"(},"n":7},"other":)" +
                           numbers(5000) + "}";
  const json msg = parse_page_message(text);
  ASSERT_TRUE(msg.is_object());
  const auto& jar = msg["args"]["jar"];
  ASSERT_TRUE(jar.is_binary());
  ASSERT_EQ(jar.get_binary().size(), 5000u);
  EXPECT_EQ(jar.get_binary()[4999], 4999 % 256);
  EXPECT_EQ(msg["args"]["keys"], json::parse("[1,2]"));
  EXPECT_TRUE(msg["args"]["nested"]["deep"].is_array());
  EXPECT_TRUE(msg["other"].is_array());
  EXPECT_EQ(msg["args"]["n"], 7);

  // Cases that must read exactly as the DOM parser reads them.
  for (const std::string& tail : {std::string("256"), std::string("-1"), std::string("1.5"), std::string("\"x\""),
                                  std::string("[1]"), std::string("null")}) {
    const std::string t = R"({"args":{"a":)" + numbers(2000, tail) + "}}";
    EXPECT_EQ(parse_page_message(t), json::parse(t)) << tail;
  }
  EXPECT_TRUE(parse_page_message(R"({"args":{"a":[1,2)").is_discarded());
  EXPECT_TRUE(parse_page_message("not json").is_discarded());
  EXPECT_EQ(parse_page_message(R"({"args":[[1,2]]})"), json::parse(R"({"args":[[1,2]]})"));

  // Back to the arrays the DOM parser reads, for dispatchers without packing.
  json args = msg["args"];
  unpack_byte_arrays(args);
  EXPECT_EQ(args, json::parse(text)["args"]);
}

}  // namespace
}  // namespace qvl::shell::detail
