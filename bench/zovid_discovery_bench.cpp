// get_devices' search from a PC namespace over a bridge with 50 simulated
// machines, each in a namespace of its own: how long one call takes (its
// windows add up to 1.4 s) and whether every machine is found. Root only.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>

#include "runtime/runtime.hpp"
#include "sim/zovid_machine.hpp"
#include "sim/zovid_machine_lab.hpp"
#include "zovid/discovery.hpp"

using namespace qvl;
using Clock = std::chrono::steady_clock;

int main() {
  if (auto why = sim::MachineLab::unavailable_reason()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  constexpr int kMachines = 50;
  sim::MachineLab lab;
  const auto pc = lab.add_namespace("pc");
  const auto sw = lab.add_namespace("sw");
  lab.veth(pc, "eth0", "10.79.0.1/16", sw, "pc", "");
  std::vector<std::string> ports{"pc"};
  runtime::Runtime rt(4);
  std::vector<std::unique_ptr<sim::ZovidMachine>> machines;
  for (int i = 0; i < kMachines; ++i) {
    const auto ns = lab.add_namespace("m" + std::to_string(i));
    const std::string address = "10.79.1." + std::to_string(10 + i);
    lab.veth(sw, "p" + std::to_string(i), "", ns, "eth0", address + "/16");
    ports.push_back("p" + std::to_string(i));
    sim::ZovidMachineOptions o;
    o.address = address;
    o.discovery_bind = "0.0.0.0";
    o.control = o.data = false;
    o.name = "Vantrel " + std::to_string(i);
    machines.push_back(std::make_unique<sim::ZovidMachine>(rt.executor(), o));
    auto* m = machines.back().get();
    sim::MachineLab::in_namespace(ns, [m] { m->start(); });
  }
  lab.bridge(sw, "br0", ports, "");

  std::printf("get_devices over %d simulated machines (nominal windows: 9 x 100 ms + 500 ms = 1.4 s)\n", kMachines);
  for (int run = 0; run < 5; ++run) {
    std::size_t found = 0;
    double seconds = 0;
    sim::MachineLab::in_namespace(pc, [&] {
      asio::io_context io;
      const auto t0 = Clock::now();
      asio::co_spawn(io, zovid::discover_machines({}), [&](std::exception_ptr, std::vector<zovid::DiscoveryReply> r) {
        found = r.size();
      });
      io.run();
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    });
    std::printf("  run %d: %.3f s, %zu of %d machines found\n", run + 1, seconds, found, kMachines);
  }
  return 0;
}
