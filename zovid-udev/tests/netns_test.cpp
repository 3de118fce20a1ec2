// Discovery for real: broadcasts between network namespaces that the test
// makes itself, with simulated machines inside them.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <map>

#include "runtime/runtime.hpp"
#include "sim/zovid_machine.hpp"
#include "sim/zovid_machine_lab.hpp"
#include "zovid/discovery.hpp"

namespace qvl::zovid {
namespace {

using namespace std::chrono_literals;
using Found = std::map<std::string, DiscoveryReply>;

class ZovidNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = sim::MachineLab::unavailable_reason()) GTEST_SKIP() << *why;
    lab.emplace();
  }

  sim::ZovidMachine& machine(const std::string& ns, const std::string& address, sim::ZovidMachineOptions o = {}) {
    o.address = address;
    o.discovery_bind = "0.0.0.0";  // hears the broadcasts
    if (o.name == sim::ZovidMachineOptions{}.name) o.name = "M " + address;
    machines.push_back(std::make_unique<sim::ZovidMachine>(rt.executor(), o));
    auto* m = machines.back().get();
    sim::MachineLab::in_namespace(ns, [m] { m->start(); });
    return *m;
  }

  // get_devices' search, run from inside the PC's namespace: the interfaces
  // it enumerates and every socket it opens are that namespace's.
  static Found discover_in(const std::string& ns, std::vector<std::string> extra) {
    Found found;
    std::exception_ptr failure;
    sim::MachineLab::in_namespace(ns, [&] {
      asio::io_context io;
      asio::co_spawn(io, discover_machines(std::move(extra)),
                     [&](std::exception_ptr e, std::vector<DiscoveryReply> replies) {
                       failure = e;
                       for (auto& r : replies) found[r.source_ip] = r;
                     });
      io.run();
    });
    if (failure) std::rethrow_exception(failure);
    return found;
  }

  runtime::Runtime rt{2};
  std::optional<sim::MachineLab> lab;
  std::vector<std::unique_ptr<sim::ZovidMachine>> machines;
};

TEST_F(ZovidNetns, TwoInterfacesWithAMachineOnEach) {
  const auto pc = lab->add_namespace("pc");
  const auto m1 = lab->add_namespace("m1");
  const auto m2 = lab->add_namespace("m2");
  lab->veth(pc, "eth0", "10.77.1.1/24", m1, "eth0", "10.77.1.2/24");
  lab->veth(pc, "eth1", "10.77.2.1/24", m2, "eth0", "10.77.2.2/24");
  sim::ZovidMachineOptions a;
  a.lan_address = {192, 168, 43, 7};  // what it says of itself; the key is where it answered from
  auto& ma = machine(m1, "10.77.1.2", a);
  auto& mb = machine(m2, "10.77.2.2");

  const Found found = discover_in(pc, {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at("10.77.1.2"), (DiscoveryReply{"10.77.1.2", "M 10.77.1.2", "QV0001", "192.168.43.7"}));
  EXPECT_EQ(found.at("10.77.2.2").name, "M 10.77.2.2");
  // Each heard the limited and the directed broadcast of its interface's socket, every round.
  for (auto* m : {&ma, &mb}) {
    EXPECT_EQ(m->probes(), 2 * DISCOVERY_ROUNDS);
    EXPECT_TRUE(m->violations().empty());
  }
  EXPECT_EQ(ma.probe_sources().front().address().to_string(), "10.77.1.1");
  EXPECT_EQ(mb.probe_sources().front().address().to_string(), "10.77.2.1");
}

TEST_F(ZovidNetns, AMachineSeenOnTwoInterfacesIsOneMember) {
  const auto pc = lab->add_namespace("pc");
  const auto m = lab->add_namespace("m");
  lab->veth(pc, "eth0", "10.77.3.1/24", m, "p0", "");
  lab->veth(pc, "eth1", "10.77.3.2/24", m, "p1", "");
  lab->bridge(m, "br0", {"p0", "p1"}, "10.77.3.10/24");
  auto& mm = machine(m, "10.77.3.10");

  const Found found = discover_in(pc, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, "10.77.3.10");
  std::map<std::string, int> sources;
  for (auto& e : mm.probe_sources()) sources[e.address().to_string()]++;
  EXPECT_EQ(sources.size(), 2u);  // it was asked through both interfaces
}

TEST_F(ZovidNetns, ARoutedMachineIsFoundOnlyThroughExtraAddresses) {
  const auto pc = lab->add_namespace("pc");
  const auto router = lab->add_namespace("r");
  const auto distant = lab->add_namespace("distant");
  lab->veth(pc, "eth0", "10.77.5.1/24", router, "eth0", "10.77.5.254/24");
  lab->veth(router, "eth1", "10.77.6.254/24", distant, "eth0", "10.77.6.10/24");
  lab->enable_forwarding(router);
  lab->ip(pc, "route add default via 10.77.5.254");
  lab->ip(distant, "route add default via 10.77.6.254");
  auto& mm = machine(distant, "10.77.6.10");

  EXPECT_TRUE(discover_in(pc, {}).empty());  // broadcasts stop at the router
  EXPECT_EQ(mm.probes(), 0u);

  const Found found = discover_in(pc, {"10.77.6.10", "distant.example", "", "300.1.1.1", "010.77.6.10"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.at("10.77.6.10").name, "M 10.77.6.10");
  EXPECT_EQ(mm.probes(), DISCOVERY_ROUNDS);  // straight to it, once a round
}

TEST_F(ZovidNetns, OnlyLoopbackFallsBackToTheAnyAddress) {
  const auto pc = lab->add_namespace("pc");
  sim::ZovidMachineOptions o;
  o.control = o.data = false;
  auto& mm = machine(pc, "127.0.0.1", o);  // a responder beside the PC, reached directly

  EXPECT_TRUE(discover_in(pc, {}).empty());  // no interface to broadcast on, and no error
  const Found found = discover_in(pc, {"127.0.0.1"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, "127.0.0.1");
  EXPECT_EQ(mm.probes(), DISCOVERY_ROUNDS);
}

TEST_F(ZovidNetns, TheLastRoundWindowDecidesALateReply) {
  const auto pc = lab->add_namespace("pc");
  const auto m1 = lab->add_namespace("m1");
  const auto m2 = lab->add_namespace("m2");
  lab->veth(pc, "eth0", "10.77.7.1/24", m1, "eth0", "10.77.7.2/24");
  lab->veth(pc, "eth1", "10.77.8.1/24", m2, "eth0", "10.77.8.2/24");
  // Each answers only the first probe, this long after it: the call ends
  // about 1.4 s after that probe (nine windows of 100 ms and one of 500 ms).
  sim::ZovidMachineOptions in_time, too_late;
  in_time.answer_first_probe_only = too_late.answer_first_probe_only = true;
  in_time.reply_delay = 1300ms;
  too_late.reply_delay = 1600ms;
  machine(m1, "10.77.7.2", in_time);
  auto& late = machine(m2, "10.77.8.2", too_late);

  const Found found = discover_in(pc, {});
  EXPECT_EQ(found.size(), 1u);
  EXPECT_TRUE(found.count("10.77.7.2"));
  EXPECT_EQ(late.probes(), 2 * DISCOVERY_ROUNDS);  // asked every round all the same
}

}  // namespace
}  // namespace qvl::zovid
