// The plug-in in a fake page host, with simulated serial relays on loopback
// addresses of their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "plugin_fixture.hpp"
#include "sim/tosk_serial_relay.hpp"
#include "tosk/serial_relay.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {

class SerialFixture : public PluginTest {
 protected:
  SerialFixture() : PluginTest(std::chrono::seconds(20)) {}

  void TearDown() override { call("serial_close"); }

  static std::unique_ptr<sim::ToskSerialRelay> relay(const std::string& address, sim::SerialRelayOptions o = {}) {
    o.address = loopback(address);
    return std::make_unique<sim::ToskSerialRelay>(std::move(o));
  }
  Answer open(const sim::ToskSerialRelay& r, const std::string& port = "/dev/ttyS2", std::uint32_t baud = 57600) {
    return call("serial_open", {{"port", port}, {"baud", baud}, {"serial", r.address_text()}});
  }
  // The channel keeps time by the hand-moved clock from here on.
  void use_manual_clock() { host->app().state<ToskState>()->clock = &manual_clock; }
  // Ends the SerialOpen try now waiting on the hand-moved clock by its time
  // limit (a try that started at the clock's present time).
  bool time_out_try() {
    const auto limit = manual_clock.now() + SERIAL_OPEN_WAIT;
    if (!manual_clock.wait_armed(limit)) return false;
    manual_clock.advance_to(limit);
    return true;
  }

  // The payloads of the first `count` "serial-data" events.
  std::vector<nlohmann::json> serial_events(std::size_t count) {
    std::vector<nlohmann::json> out;
    for (auto& e : host->wait_events(count)) {
      if (e.event == "serial-data") out.push_back(e.payload);
    }
    return out;
  }
};

// Datagrams of one kind, with their index in the log.
template <class M>
std::vector<std::size_t> indexes_of(const std::vector<sim::RelayDatagram>& log) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].message && std::holds_alternative<M>(*log[i].message)) out.push_back(i);
  }
  return out;
}

}  // namespace qvl::tosk
