// The plug-in in a fake page host and the loopback addresses of the simulated
// peers; toolkit::testing::base64_bytes reads the events' base64 back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/system.hpp"
#include "runtime/clock.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "toolkit/testing/base64_bytes.hpp"
#include "tosk/message.hpp"
#include "tosk/plugin.hpp"

namespace qvl::tosk {

class PluginTest : public ::testing::Test {
 protected:
  using Answer = shell::testing::Answer;

  explicit PluginTest(std::chrono::seconds call_limit) : call_limit_(call_limit) {}

  Answer call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return host->call("plugin:tosk|" + cmd, std::move(args), call_limit_);
  }

  // Each simulated peer has a loopback address of its own. Under wine a UDP
  // socket bound to 127.0.0.N listens on every loopback address and answers
  // from 127.0.0.1, so there every peer is on 127.0.0.1 (the system picks
  // the ports, so peers still do not collide) and no second address can be
  // shown.
  static constexpr bool SHARED_LOOPBACK = platform::IS_WINDOWS;
  static std::string loopback(const std::string& address) { return SHARED_LOOPBACK ? "127.0.0.1" : address; }

  // For tests that move time by hand; it outlives the host and its tasks.
  runtime::ManualClock manual_clock;

  std::unique_ptr<shell::testing::FakeHost> host =
      std::make_unique<shell::testing::FakeHost>(shell::Builder().plugin(make_plugin()));

 private:
  std::chrono::seconds call_limit_;
};

}  // namespace qvl::tosk
