#include "toolkit/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qvl::toolkit {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(toolkit_base64, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())), out) << in;
    EXPECT_EQ(base64_encode(std::string_view(in)), out) << in;
    std::string appended = "x";
    base64_encode_into(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), appended);
    EXPECT_EQ(appended, "x" + out) << in;
  }
}

TEST(toolkit_base64, StrictDecoding) {
  EXPECT_EQ(base64_decode(""), Bytes{});
  EXPECT_EQ(base64_decode("TWFu"), (Bytes{'M', 'a', 'n'}));
  EXPECT_EQ(base64_decode("TWE="), (Bytes{'M', 'a'}));
  EXPECT_EQ(base64_decode("TQ=="), (Bytes{'M'}));
  for (const char* bad : {"TWF", "TW=u", "T===", "TQ==TWFu", "TWFu\n", "TR==", "TWF=", "TW u", "TWF*"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace qvl::toolkit
