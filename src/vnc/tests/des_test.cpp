#include "vnc/des.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qvl::vnc {
namespace {

DesBlock hex_block(const char* hex) {
  DesBlock b{};
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return b;
}

// Published DES test vectors.
TEST(vnc_des, KnownAnswers) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
  };
  for (auto& c : cases)
    EXPECT_EQ(des_encrypt(hex_block(c.key), hex_block(c.plain)), hex_block(c.cipher)) << c.key << " " << c.plain;
}

std::array<std::uint8_t, 16> twice(const DesBlock& b) {
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = b[i % 8];
  return out;
}

// The password's bytes reach DES bit-reversed: these eight are the reversed
// bytes of the published key 0123456789ABCDEF.
TEST(vnc_des, AuthResponseReversesKeyBitsAndEncryptsBothHalves) {
  const std::string password("\x80\xC4\xA2\xE6\x91\xD5\xB3\xF7", 8);
  const auto challenge = twice(hex_block("4E6F772069732074"));
  EXPECT_EQ(vnc_auth_response(password, challenge), twice(hex_block("3FA40E8A984D4815")));
  // Only the first eight bytes count.
  EXPECT_EQ(vnc_auth_response(password + "extra", challenge), twice(hex_block("3FA40E8A984D4815")));
  // A short password is padded with zero bytes: the all-zero key.
  EXPECT_EQ(vnc_auth_response("", twice(hex_block("0000000000000000"))), twice(hex_block("8CA64DE9C1B123A7")));
}

}  // namespace
}  // namespace qvl::vnc
