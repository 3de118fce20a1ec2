// The one name lookup: literals never reach the resolver, each name has a
// thread of its own, and a hung one ends at the caller's deadline.
#include "runtime/name_lookup.hpp"
#include "runtime/runtime.hpp"
#include "runtime/testing/test_name_lookup.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
using qvl::runtime::LookupResult;
using qvl::runtime::ManualClock;

struct LookupRig {
  qvl::runtime::testing::TestNameLookup names;
  ManualClock clock;
  qvl::runtime::Runtime rt{2};
  std::future<std::optional<LookupResult>> look_up(const std::string& host, std::chrono::seconds limit) {
    return asio::co_spawn(rt.executor(), qvl::runtime::lookup_host(host, clock.now() + limit, clock),
                          asio::use_future);
  }
};

TEST(LookupHost, LiteralsAnswerAtOnceWithoutTheResolverWhileANameHangs) {
  LookupRig r;
  r.names.hang("stuck.test");
  auto stuck = r.look_up("stuck.test", 3s);
  ASSERT_TRUE(r.names.wait_hanging(1));
  ASSERT_TRUE(r.clock.wait_armed(r.clock.now() + 3s));
  const struct {
    const char* text;
    const char* address;
  } cases[] = {{"127.0.0.61", "127.0.0.61"}, {"::1", "::1"}, {"[::1]", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = r.look_up(c.text, 3s).get();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->error);
    EXPECT_EQ(got->addresses, (std::vector{asio::ip::make_address(c.address)}));
  }
  EXPECT_EQ(r.names.asked(), (std::vector<std::string>{"stuck.test"}));
  r.clock.advance(3s);
  EXPECT_FALSE(stuck.get()) << "the hung lookup ends at its deadline";
}

// Two names at once: the one that answers is not held up by the one that
// hangs, which is given up at the deadline; its late answer goes nowhere.
TEST(LookupHost, AHungNameDelaysNoOtherAndEndsAtItsDeadline) {
  LookupRig r;
  r.names.hang("stuck.test");
  r.names.answer("two.test", {asio::ip::make_address("127.0.0.62"), asio::ip::make_address("127.0.0.63")});
  const auto t0 = r.clock.now();
  auto stuck = r.look_up("stuck.test", 5s);
  ASSERT_TRUE(r.names.wait_hanging(1));
  ASSERT_TRUE(r.clock.wait_armed(t0 + 5s));
  auto two = r.look_up("two.test", 5s).get();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->addresses.size(), 2u);
  auto unknown = r.look_up("unknown.test", 5s).get();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->error, asio::error::host_not_found);
  EXPECT_EQ(r.names.hanging(), 1);
  r.clock.advance(4999ms);
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout);
  r.clock.advance(1ms);
  EXPECT_FALSE(stuck.get());
  r.names.release();
}

}  // namespace
