#include "tosk/address.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "runtime/runtime.hpp"
#include "runtime/testing/test_name_lookup.hpp"

namespace qvl::tosk {
namespace {

TEST(DeviceAddress, SplitsAtTheLastColonWithAStrictPort) {
  const std::pair<const char*, std::optional<HostPort>> cases[] = {
      {"10.0.0.7", HostPort{"10.0.0.7", 27183}},
      {"10.0.0.7:27184", HostPort{"10.0.0.7", 27184}},
      {"10.0.0.7:+80", HostPort{"10.0.0.7", 80}},
      {"10.0.0.7:0080", HostPort{"10.0.0.7", 80}},
      {"10.0.0.7:0", HostPort{"10.0.0.7", 0}},
      {"10.0.0.7:65535", HostPort{"10.0.0.7", 65535}},
      {"controller.local:9000", HostPort{"controller.local", 9000}},
      {"fe80::1", HostPort{"fe80:", 1}},
      {"10.0.0.7:", std::nullopt},
      {"10.0.0.7:+", std::nullopt},
      {"10.0.0.7:-", std::nullopt},
      {"10.0.0.7:-1", std::nullopt},
      {"10.0.0.7:65536", std::nullopt},
      {"10.0.0.7:99999999999", std::nullopt},
      {"10.0.0.7:8a", std::nullopt},
      {"10.0.0.7: 80", std::nullopt},
      {"10.0.0.7:++80", std::nullopt},
  };
  for (auto& [text, want] : cases) EXPECT_EQ(split_device_address(text), want) << text;
}

std::optional<asio::ip::udp::endpoint> parse(const std::string& text) {
  asio::io_context io;
  auto f = asio::co_spawn(io, parse_device_address(text), asio::use_future);
  io.run();
  return f.get();
}

TEST(DeviceAddress, ResolvesLiteralsAndNamesToIpv4) {
  EXPECT_EQ(parse("10.0.0.7"), asio::ip::udp::endpoint(asio::ip::make_address_v4("10.0.0.7"), 27183));
  EXPECT_EQ(parse("10.0.0.7:+80"), asio::ip::udp::endpoint(asio::ip::make_address_v4("10.0.0.7"), 80));
  auto local = parse("localhost:9000");
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->address().is_v4());
  EXPECT_TRUE(local->address().is_loopback());
  EXPECT_EQ(local->port(), 9000);
  EXPECT_FALSE(parse("10.0.0.7:8a").has_value());
  EXPECT_FALSE(parse("fe80::1").has_value());  // host "fe80:" is no address
  EXPECT_FALSE(parse("no-such-host.invalid").has_value());
}

// A name whose lookup hangs gives no address at the lookup's limit, and a
// literal asked meanwhile is not held up behind it.
TEST(DeviceAddress, AHungLookupEndsAtItsLimit) {
  runtime::testing::TestNameLookup names;
  names.hang("controller.test");
  runtime::ManualClock clock;
  runtime::Runtime rt{2};
  const auto t0 = clock.now();
  auto hung = asio::co_spawn(rt.executor(), parse_device_address("controller.test:9000", clock), asio::use_future);
  ASSERT_TRUE(names.wait_hanging(1));
  ASSERT_TRUE(clock.wait_armed(t0 + NAME_LOOKUP_TIMEOUT));
  auto literal = asio::co_spawn(rt.executor(), parse_device_address("10.0.0.7", clock), asio::use_future).get();
  EXPECT_EQ(literal, asio::ip::udp::endpoint(asio::ip::make_address_v4("10.0.0.7"), 27183));
  clock.advance(NAME_LOOKUP_TIMEOUT);
  EXPECT_FALSE(hung.get().has_value());
  EXPECT_EQ(names.asked(), (std::vector<std::string>{"controller.test"}));
}

}  // namespace
}  // namespace qvl::tosk
