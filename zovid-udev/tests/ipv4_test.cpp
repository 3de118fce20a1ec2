/*
 * Checks that IPv4 text is read strictly and written back in plain dotted form. parse_ipv4 gives
 * four octets or nothing, and discovery_address_list drops the entries that are no address instead
 * of failing the whole list.
 */
#include "zovid/ipv4.hpp"

#include <gtest/gtest.h>

namespace qvl::zovid {
namespace {

TEST(ZovidIpv4, StrictDottedDecimal) {
  const std::pair<const char*, platform::Ipv4Bytes> good[] = {
      {"10.1.2.3", {10, 1, 2, 3}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"192.168.1.10", {192, 168, 1, 10}},
  };
  for (const auto& [text, octets] : good) EXPECT_EQ(parse_ipv4(text), octets) << text;

  const char* bad[] = {"",          "300.1.1.1", "256.0.0.1", "1.2.3",       "1.2.3.4.5", "1.2.3.",
                       ".1.2.3",    "010.1.1.1", "1.2.3.04",  "00.1.1.1",    "+1.2.3.4",  "-1.2.3.4",
                       " 1.2.3.4",  "1.2.3.4 ",  "1. 2.3.4",  "1.2.3.4\n",   "0x7f.0.0.1", "1..2.3",
                       "machine.local", "::1",   "1.2.3.4:80", "1000.1.1.1", "1.2.3.a"};
  for (const char* text : bad) EXPECT_FALSE(parse_ipv4(text)) << '"' << text << '"';
}

TEST(ZovidIpv4, DiscoveryAddressListKeepsOnlyAddressesInOrder) {
  auto list = discovery_address_list({"10.1.2.3", "machine.local", "", "300.1.1.1", "10.0.0.9"});
  EXPECT_EQ(list, (std::vector<platform::Ipv4Bytes>{{10, 1, 2, 3}, {10, 0, 0, 9}}));
  EXPECT_EQ(format_ipv4({192, 168, 1, 5}), "192.168.1.5");
  EXPECT_EQ(format_ipv4({10, 0, 0, 1}), "10.0.0.1");
}

}  // namespace
}  // namespace qvl::zovid
