// The plug-in in a fake page host, the simulated peers on this suite's
// loopback addresses, and small waits.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/system.hpp"
#include "remote/plugin.hpp"
#include "remote/state.hpp"
#include "runtime/clock.hpp"
#include "runtime/testing/test_name_lookup.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/mirror_server.hpp"

namespace qvl::remote {

using namespace std::chrono_literals;

// Under wine a socket bound to a loopback alias takes the port on every
// loopback address, so there every peer is on 127.0.0.1 (ports are the
// system's choice, so peers still do not collide).
inline std::string loopback(const std::string& address) { return platform::IS_WINDOWS ? "127.0.0.1" : address; }

inline asio::ip::tcp::endpoint local(const std::string& address, std::uint16_t port = 0) {
  return {asio::ip::make_address(loopback(address)), port};
}

// Polls `done` until it holds or the time runs out.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class RemoteTest : public ::testing::Test {
 protected:
  using Answer = shell::testing::Answer;

  explicit RemoteTest(shell::testing::FakeHostOptions options = {})
      : host(std::make_unique<shell::testing::FakeHost>(shell::Builder().plugin(make_plugin()),
                                                        shell::testing::FakeHost::test_context(), options)) {}

  // The session's tasks end before the host goes (in the application the
  // host lives as long as the process).
  void TearDown() override {
    call("disconnect_device");
    std::this_thread::sleep_for(100ms);
  }

  Answer call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
              std::chrono::milliseconds limit = 20s) {
    return host->call("plugin:remote|" + cmd, std::move(args), limit);
  }
  std::int64_t invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return host->invoke("plugin:remote|" + cmd, std::move(args));
  }
  Answer connect(const std::string& serial) { return call("connect_device", {{"serial", serial}}); }

  RemoteState& state() { return *host->app().state<RemoteState>(); }

  // Runs an awaitable on a strand of the runtime and waits for its value.
  template <class T>
  T run(asio::awaitable<T> body) {
    return asio::co_spawn(asio::make_strand(host->app().executor()), std::move(body), asio::use_future).get();
  }

  // The running session's video forwarder, the one task that emits, has
  // ended: no event of that session can follow.
  bool forwarder_finished() {
    return run([](RemoteState& s) -> asio::awaitable<bool> {
      auto tasks = co_await s.tasks.lock();
      co_return tasks->handles.size() == 4 && tasks->handles[3].finished();
    }(state()));
  }

  // The frames' and the end's events so far.
  std::vector<shell::testing::PageEvent> events_named(const std::string& name) const {
    std::vector<shell::testing::PageEvent> out;
    for (auto& e : host->events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<sim::MirrorServer> server(sim::MirrorScript script, const std::string& address = "127.0.0.60") {
    return std::make_unique<sim::MirrorServer>(host->app().executor(), local(address), std::move(script));
  }

  std::unique_ptr<shell::testing::FakeHost> host;
};

// The plug-in's lookups and connect limits on a hand-moved clock and a
// lookup that can hang. The hung lookups are let go before the host goes.
class RemoteOnClockTest : public RemoteTest {
 protected:
  void SetUp() override { state().clock = &manual; }
  void TearDown() override {
    names.release();
    RemoteTest::TearDown();
    state().clock = &runtime::steady_clock();
  }
  runtime::ManualClock manual;
  runtime::testing::TestNameLookup names;
};

}  // namespace qvl::remote
