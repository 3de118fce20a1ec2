// The plug-in in a fake page host, with simulated serial relays on loopback
// addresses of their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/tosk_serial_relay.hpp"
#include "tosk/plugin.hpp"

namespace qvl::tosk {

class SerialFixture : public ::testing::Test {
 protected:
  using Answer = shell::testing::Answer;

  void TearDown() override { call("serial_close"); }

  Answer call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return host->call("plugin:tosk|" + cmd, std::move(args), std::chrono::seconds(20));
  }
  // Under wine a UDP socket bound to 127.0.0.N listens on every loopback
  // address and answers from 127.0.0.1, so there every relay is on
  // 127.0.0.1 (with a port of its own), and no second address can be shown.
  static constexpr bool SHARED_LOOPBACK =
#ifdef _WIN32
      true;
#else
      false;
#endif
  static std::unique_ptr<sim::ToskSerialRelay> relay(const std::string& address, sim::SerialRelayOptions o = {}) {
    o.address = SHARED_LOOPBACK ? "127.0.0.1" : address;
    return std::make_unique<sim::ToskSerialRelay>(std::move(o));
  }
  Answer open(const sim::ToskSerialRelay& r, const std::string& port = "/dev/ttyS2", std::uint32_t baud = 57600) {
    return call("serial_open", {{"port", port}, {"baud", baud}, {"serial", r.address_text()}});
  }
  // The payloads of the first `count` "serial-data" events.
  std::vector<nlohmann::json> serial_events(std::size_t count) {
    std::vector<nlohmann::json> out;
    for (auto& e : host->wait_events(count)) {
      if (e.event == "serial-data") out.push_back(e.payload);
    }
    return out;
  }

  std::unique_ptr<shell::testing::FakeHost> host =
      std::make_unique<shell::testing::FakeHost>(shell::Builder().plugin(make_plugin()));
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
