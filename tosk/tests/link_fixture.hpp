// The plug-in in a fake page host, and simulated controllers on loopback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugin_fixture.hpp"
#include "sim/tosk_controller.hpp"
#include "tosk/input.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {

class LinkTest : public PluginTest {
 protected:
  LinkTest() : PluginTest(std::chrono::seconds(15)) {}

  void TearDown() override { call("disconnect_device"); }

  Answer connect(const std::string& serial, nlohmann::json extra = nlohmann::json::object()) {
    extra["serial"] = serial;
    return call("connect_device", std::move(extra));
  }
  static std::unique_ptr<sim::ToskController> controller(const std::string& address,
                                                        sim::ToskControllerOptions o = {}) {
    o.address = loopback(address);
    return std::make_unique<sim::ToskController>(std::move(o));
  }
  static nlohmann::json input_args(const std::string& cmd) {
    if (cmd == "inject_touch") return {{"action", 0}, {"x", 1}, {"y", 1}, {"screenW", 10}, {"screenH", 10}};
    if (cmd == "inject_keycode") return {{"action", 0}, {"keycode", 4}, {"metastate", 0}};
    if (cmd == "inject_hid_keyboard") return {{"modifier", 0}, {"keycodes", {4}}};
    return nlohmann::json::object();
  }
  template <class M>
  static std::size_t count_of(const std::vector<sim::ReceivedDatagram>& got) {
    std::size_t n = 0;
    for (auto& d : got) n += d.message && std::holds_alternative<M>(*d.message);
    return n;
  }
  // Waits until the controller has received at least n messages of kind M.
  template <class M>
  static bool wait_count(sim::ToskController& sim, std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    return sim.wait_received([n](auto& got) { return count_of<M>(got) >= n; }, timeout);
  }
  Answer inject_touch_answer() { return call("inject_touch", input_args("inject_touch")); }
};

}  // namespace qvl::tosk
