// Soak runs on loopback against the simulated peers: resident memory and
// open descriptors of this process before and after many cycles, where any
// growth beyond noise is a leak.
//
//   soak_bench [cycles, default 1000]
//
//   device  connect_device / disconnect_device against the simulated
//           controller (127.0.0.200); its record of received datagrams is
//           cleared every cycle, as it lives in this process
//   laser   connect_serial over TCP to the simulated laser (127.0.0.201),
//           one status read on each link; each connect replaces and closes
//           the previous link
//   page    a page that stops acknowledging events: stream events wait,
//           plain events are refused once the backlog is full, and memory
//           stays bounded
//
// Prints one line per run; exits 1 when a cycle fails.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "process_stats.hpp"
#include "app/laser/laser_serial.hpp"
#include "app/core/state.hpp"
#include "runtime/runtime.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/jpt_laser.hpp"
#include "sim/tosk_controller.hpp"
#include "tosk/client.hpp"
#include "tosk/plugin.hpp"

namespace {

using qvl::bench::rss_kib;

using namespace qvl;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long open_fds() {
  long n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Disconnecting aborts a link's tasks without waiting for them, so the
// socket goes a moment later, when the aborted receive loop lets go of it.
// A sample waits that moment out, or it may count one socket on its way out.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

struct Sample {
  long rss = 0, fds = 0;
  static Sample now() {
    settle();
    return {rss_kib(), open_fds()};
  }
};

void report(const char* what, int cycles, const Sample& before, const Sample& after, double seconds, int failures) {
  std::printf("%-8s %5d cycles in %6.1f s  rss %6ld -> %6ld KiB (%+ld)  fds %3ld -> %3ld (%+ld)  failures %d\n", what,
              cycles, seconds, before.rss, after.rss, after.rss - before.rss, before.fds, after.fds,
              after.fds - before.fds, failures);
}

// Runs `cycle` `cycles` times and keeps the resident memory and open
// descriptors after every tenth: growth that settles is noise, growth in
// every tenth is a leak.
struct Tenths {
  std::string rss, fds;
};
template <class Cycle>
Tenths cycles_by_tenth(int cycles, Cycle cycle) {
  Tenths line;
  for (int i = 0; i < cycles; ++i) {
    cycle();
    if (cycles >= 10 && (i + 1) % (cycles / 10) == 0) {
      settle();
      line.rss += " " + std::to_string(rss_kib());
      line.fds += " " + std::to_string(open_fds());
    }
  }
  return line;
}

void report_tenths(const Tenths& t) {
  std::printf("%-8s rss after each tenth (KiB):%s\n", "", t.rss.c_str());
  std::printf("%-8s fds after each tenth:%s\n", "", t.fds.c_str());
}

template <class T>
T run(asio::any_io_executor ex, asio::awaitable<T> co) {
  return asio::co_spawn(ex, std::move(co), asio::use_future).get();
}

int device_cycles(int cycles) {
  shell::testing::FakeHostOptions o;
  o.create_main_window = false;
  shell::testing::FakeHost host(shell::Builder().plugin(tosk::make_plugin()), shell::testing::FakeHost::test_context(),
                                o);
  sim::ToskControllerOptions so;
  so.address = "127.0.0.200";
  sim::ToskController controller(so);
  auto state = host.app().state<tosk::ToskState>();
  int failures = 0;
  auto cycle = [&] {
    auto r = run(host.app().executor(), tosk::connect_device(host.app(), state, controller.address_text(), state->order.take()));
    if (!r) {
      if (failures++ < 5) std::fprintf(stderr, "connect_device: %s\n", r.error().c_str());
    }
    run(host.app().executor(), [](std::shared_ptr<tosk::ToskState> s) -> asio::awaitable<bool> {
      co_await tosk::disconnect_device(s, s->order.take());
      co_return true;
    }(state));
    controller.clear_received();
  };
  for (int i = 0; i < 20; ++i) cycle();  // warm-up: pools and caches reach their size
  const auto before = Sample::now();
  const auto start = Clock::now();
  const auto tenths = cycles_by_tenth(cycles, cycle);
  report("device", cycles, before, Sample::now(), std::chrono::duration<double>(Clock::now() - start).count(),
         failures);
  report_tenths(tenths);
  return failures;
}

int laser_cycles(int cycles) {
  runtime::Runtime rt(4);
  asio::io_context sim_io;
  auto work = asio::make_work_guard(sim_io);
  std::thread sim_thread([&] { sim_io.run(); });
  int failures = 0;
  {
    auto laser = std::make_shared<sim::JptLaser>();
    sim::JptLaserTcp tcp(sim_io.get_executor(), laser,
                         asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.201"), jpt::JPT_TCP_PORT));
    auto state = app::make_laser_serial_state();
    auto cycle = [&] {
      auto c = run(rt.executor(), app::connect_serial(rt.executor(), "127.0.0.201", true, state));
      auto s = run(rt.executor(), app::get_laser_status(state));
      if ((!c || !s) && failures++ < 5)
        std::fprintf(stderr, "laser: %s\n", (!c ? c.error() : s.error()).c_str());
      if (!laser->violations().empty()) ++failures;
      laser->clear_log();  // the simulator's own record of requests would grow
    };
    for (int i = 0; i < 20; ++i) cycle();
    const auto before = Sample::now();
    const auto start = Clock::now();
    const auto tenths = cycles_by_tenth(cycles, cycle);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run(rt.executor(), [&]() -> asio::awaitable<bool> {
      (co_await state.link->lock())->reset();
      co_return true;
    }());
    std::this_thread::sleep_for(200ms);  // the simulator sees the last close
    // "before" and the tenths count the open link's two ends (ours and the
    // simulator's, both in this process); "after" has it closed: 2 fewer.
    report("laser", cycles, before, Sample::now(), seconds, failures);
    report_tenths(tenths);
    std::printf("%-8s connections accepted %d, closed by us %d\n", "", tcp.accepted(), tcp.closed_by_peer());

    // The laser source goes away in the middle of a status burst: the read
    // answers its error text, and after a new connect the next read works.
    laser->set_script([](const jpt::JptFrame& r, sim::JptLaserModel& m) -> std::optional<sim::JptReply> {
      if (r.command() != 0x51) return std::nullopt;
      return sim::paced(sim::JptLaser::status_frames(m), 100ms);
    });
    run(rt.executor(), app::connect_serial(rt.executor(), "127.0.0.201", true, state));
    auto cut = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(250ms);
      tcp.drop_connections();  // waits for the simulator's thread: never call it from there
    });
    auto broken = run(rt.executor(), app::get_laser_status(state));
    cut.wait();
    laser->set_script(nullptr);
    auto again = run(rt.executor(), app::connect_serial(rt.executor(), "127.0.0.201", true, state));
    auto after = run(rt.executor(), app::get_laser_status(state));
    std::printf("%-8s killed mid-burst: %s; reconnect %s, next status %s\n", "fault",
                broken ? "ANSWERED (no error)" : ("\"" + broken.error() + "\"").c_str(), again ? "ok" : again.error().c_str(),
                after ? "ok" : after.error().c_str());
    if (broken || !again || !after) ++failures;
    run(rt.executor(), [&]() -> asio::awaitable<bool> {
      (co_await state.link->lock())->reset();
      co_return true;
    }());
    if (!laser->violations().empty()) {
      std::fprintf(stderr, "laser: %s\n", laser->violations().front().c_str());
      ++failures;
    }
  }
  sim_io.stop();  // the simulator's own paced writers may still hold work
  sim_thread.join();
  return failures;
}

// A page that takes events but never acknowledges them.
int silent_page(int cycles) {
  shell::testing::FakeHostOptions o;
  o.auto_ack = false;
  shell::testing::FakeHost host(shell::Builder(), shell::testing::FakeHost::test_context(), o);
  const std::string payload = "\"" + std::string(1000, 'x') + "\"";
  const auto before = Sample::now();
  const auto start = Clock::now();
  // Plain events: the backlog fills, then emit refuses instead of growing.
  int refused = 0;
  const int plain = cycles * 100;
  for (int i = 0; i < plain; ++i)
    if (host.app().emit("soak", payload)) ++refused;
  // A stream event waits for room that never comes.
  std::shared_ptr<shell::WindowBridge> bridge = host.app().window_bridge("main");
  auto waited = std::async(std::launch::async, [&] {
    return run(host.app().executor(), bridge->send_stream_event("soak-stream", payload));
  });
  const bool stream_waits = waited.wait_for(500ms) == std::future_status::timeout;
  const auto after = Sample::now();
  report("page", plain, before, after, std::chrono::duration<double>(Clock::now() - start).count(), 0);
  std::printf("%-8s events refused %d of %d (backlog limit %zu), in flight %zu, stream sender waiting: %s\n", "", refused,
              plain, shell::event_backlog_limit, bridge->in_flight(), stream_waits ? "yes" : "no");
  host.run_on_main([&] { bridge->on_closed(); });  // the window goes: the waiting sender is released
  waited.wait();
  return stream_waits && refused > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int failures = 0;
  for (auto run_one : {device_cycles, laser_cycles, silent_page}) {
    try {
      failures += run_one(cycles);
    } catch (const std::exception& e) {
      std::printf("run failed: %s\n", e.what());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
