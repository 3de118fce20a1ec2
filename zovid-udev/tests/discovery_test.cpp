/*
 * Checks which local addresses discovery uses and how its probe rounds gather replies. The first
 * test is plain data: interface addresses in, kept interfaces and broadcast targets out. The
 * fixture tests call run_discovery over loopback with simulated machines, each on an address of
 * its own, since the source address of a reply is what tells members apart. Machines are started
 * before the rounds begin, because the numbers of probes they hear are compared exactly.
 */
#include "zovid/discovery.hpp"

#include <gtest/gtest.h>

#include "sim/zovid_machine.hpp"
#include "test_support.hpp"

namespace qvl::zovid {
namespace {

using asio::ip::udp;
using testing::run;

TEST(ZovidInterfaces, KeepsAddressesWithABroadcastOutsideLoopback) {
  std::vector<platform::Ipv4InterfaceAddress> all(4);
  all[0].address = {127, 0, 0, 1};
  all[0].broadcast = platform::Ipv4Bytes{127, 255, 255, 255};  // first octet 127: dropped anyway
  all[1].address = {192, 168, 1, 20};
  all[1].netmask = {255, 255, 255, 0};
  all[1].broadcast = platform::directed_broadcast(all[1].address, all[1].netmask);
  all[2].address = {10, 8, 0, 2};  // point-to-point: no broadcast
  all[3].address = {172, 16, 5, 9};
  all[3].broadcast = platform::Ipv4Bytes{255, 255, 255, 255};
  EXPECT_EQ(local_ipv4_interfaces(all),
            (std::vector<LocalInterface>{{{192, 168, 1, 20}, {192, 168, 1, 255}},
                                         {{172, 16, 5, 9}, {255, 255, 255, 255}}}));
  // Here the mask cuts through the third octet: 240 leaves four host bits, and 2 with those bits
  // set is 15.
  EXPECT_EQ(platform::directed_broadcast({10, 1, 2, 3}, {255, 255, 240, 0}), (platform::Ipv4Bytes{10, 1, 15, 255}));

  const udp::endpoint all_ones(asio::ip::address_v4::broadcast(), DISCOVERY_PORT);
  // The limited broadcast comes first, then the interface's own. When the two are equal only one
  // target is left, so machines are not probed twice a round for nothing.
  EXPECT_EQ(interface_targets({192, 168, 1, 255}),
            (std::vector<udp::endpoint>{all_ones, {asio::ip::make_address("192.168.1.255"), DISCOVERY_PORT}}));
  EXPECT_EQ(interface_targets({255, 255, 255, 255}), std::vector<udp::endpoint>{all_ones});
}

// The rounds over loopback, with unicast targets standing in for the
// broadcast addresses (broadcasts only ever go out inside test namespaces).
class ZovidDiscoveryRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::under_wine()) {
      GTEST_SKIP() << "wine binds every UDP socket to the any address, so loopback addresses cannot tell the "
                      "simulated machines apart";
    }
  }
  // Machines are held through pointers, so the returned reference stays valid when a later call
  // makes the vector grow.
  sim::ZovidMachine& machine(const std::string& address, sim::ZovidMachineOptions o = {}) {
    o.address = address;
    o.control = o.data = false;
    machines.push_back(std::make_unique<sim::ZovidMachine>(rt.executor(), o));
    machines.back()->start();
    return *machines.back();
  }
  // Port 0 lets the system pick a free local port. The fixed local address is what the machine
  // later reports as the source of a probe.
  DiscoverySocket socket_on(const std::string& local, std::vector<std::string> targets) {
    DiscoverySocket s{open_discovery_socket(rt.executor(), {asio::ip::make_address(local), 0}), {}};
    for (auto& t : targets) s.targets.emplace_back(asio::ip::make_address(t), DISCOVERY_PORT);
    return s;
  }

  // Declared before the machines, so it is destroyed after them: they run on its executor.
  runtime::Runtime rt{2};
  std::vector<std::unique_ptr<sim::ZovidMachine>> machines;
};

TEST_F(ZovidDiscoveryRounds, OneMemberPerSourceFromItsFirstReply) {
  sim::ZovidMachineOptions a;
  a.name = "Vantrel A";
  a.serial_number = "QV-A";
  a.lan_address = {192, 168, 1, 5};
  a.junk_datagrams = true;  // malformed replies first, every round
  auto& ma = machine("127.0.79.10", a);
  sim::ZovidMachineOptions b;
  b.name = "Vantrel B";
  b.serial_number = "QV-B";
  b.lan_address = {10, 0, 0, 7};
  auto& mb = machine("127.0.79.11", b);

  auto s = socket_on("127.0.79.1", {"127.0.79.10", "127.0.79.11"});
  // The copied handle refers to the same socket, so the last check can tell whether run_discovery
  // really closed it or just let go of its own handle.
  auto kept = s.socket;
  const auto replies = run(rt, run_discovery({s}, {}));

  ASSERT_EQ(replies.size(), 2u);
  // Looks replies up by address because their order is not promised. An address that is missing
  // gives an empty reply, which then fails the comparison.
  auto find = [&](const std::string& ip) {
    for (auto& r : replies)
      if (r.source_ip == ip) return r;
    return DiscoveryReply{};
  };
  EXPECT_EQ(find("127.0.79.10"), (DiscoveryReply{"127.0.79.10", "Vantrel A", "QV-A", "192.168.1.5"}));
  EXPECT_EQ(find("127.0.79.11"), (DiscoveryReply{"127.0.79.11", "Vantrel B", "QV-B", "10.0.0.7"}));
  // Every round probed again, and both answered every time: still one member each.
  EXPECT_EQ(ma.probes(), DISCOVERY_ROUNDS);
  EXPECT_EQ(mb.probes(), DISCOVERY_ROUNDS);
  EXPECT_TRUE(ma.violations().empty());
  EXPECT_FALSE(kept->is_open());  // nothing is left behind
}

TEST_F(ZovidDiscoveryRounds, ExtraAddressesAreProbedFromEverySocketInEveryRound) {
  auto& m = machine("127.0.79.20");
  // Neither socket has targets of its own, so the probes the machine counts can come from the
  // extra list alone.
  auto s1 = socket_on("127.0.79.2", {});
  auto s2 = socket_on("127.0.79.3", {});
  const udp::endpoint extra(asio::ip::make_address("127.0.79.20"), DISCOVERY_PORT);
  const auto replies = run(rt, run_discovery({s1, s2}, {extra}));
  ASSERT_EQ(replies.size(), 1u);  // both sockets heard it: one member
  EXPECT_EQ(replies[0].source_ip, "127.0.79.20");
  std::map<std::string, int> per_source;
  for (auto& e : m.probe_sources()) per_source[e.address().to_string()]++;
  // Twenty probes in all: the extra address is asked once per socket in each of the ten rounds,
  // not once per round for the whole call.
  EXPECT_EQ(per_source, (std::map<std::string, int>{{"127.0.79.2", 10}, {"127.0.79.3", 10}}));
}

TEST_F(ZovidDiscoveryRounds, SilenceGivesNothingAndASocketThatFailsDoesNotStopTheOthers) {
  sim::ZovidMachineOptions quiet;
  quiet.discovery_silent = true;
  machine("127.0.79.30", quiet);
  auto& loud = machine("127.0.79.31");
  auto dead = socket_on("127.0.79.4", {"127.0.79.31"});
  dead.socket->close();  // its sends and its receiving fail at once
  // The live socket asks both machines, so the single reply below shows that silence from one does
  // not hold back the answer of the other.
  auto alive = socket_on("127.0.79.5", {"127.0.79.30", "127.0.79.31"});
  const auto replies = run(rt, run_discovery({dead, alive}, {}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].source_ip, "127.0.79.31");
  // Exactly one socket's share. The closed socket has this machine as a target too, and a probe
  // from it would push the count higher.
  EXPECT_EQ(loud.probes(), DISCOVERY_ROUNDS);
}

}  // namespace
}  // namespace qvl::zovid
