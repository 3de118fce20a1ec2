// Fault runs on loopback: a simulated peer, in a process of its own, is
// killed (SIGKILL) in the middle of a file push, a file pull, a design-file
// upload to the machine and a laser status exchange. Each call must answer
// its error text, leave the local files as they were (compared byte for
// byte, and no stray file beside them), and the next call against a
// restarted peer must work (a push or upload arriving whole). The store
// of a killed peer goes with its process, so what a cut push left on the
// peer is not looked at.
//
// More runs meet a peer that stops reading instead: a machine that takes
// the first MiB of an upload and no more, a laser source that goes on
// answering but no longer reads what it is sent, a VNC server that stays
// connected and reads nothing after the handshake while pointer events go
// out, and a mirroring server that never reads its control connection while
// touches go out. Each must end with its error (or end event) within its
// limit (the time is printed beside the limit), and the next call must work.
// The last two run twice: on a quiet machine and with every core busy (one
// busy loop per core, started and ended here).
//
//   fault_bench [RUN ...]        the runs named (push, pull, upload, laser,
//                                upload-stall, laser-stall, vnc-stall,
//                                remote-stall), all by default, one line
//                                each; exit 1 on a failure
//   fault_bench --peer KIND ADDR (used by the runs themselves) serves one
//                                peer, prints READY, ends when stdin closes
//
// Addresses 127.0.96.1 to 127.0.96.8.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/laser/laser_serial.hpp"
#include "platform/process.hpp"
#include "platform/testing/child_posix.hpp"
#include "runtime/runtime.hpp"
#include "runtime/text.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/jpt_laser.hpp"
#include "sim/tosf_service.hpp"
#include "sim/zovid_machine.hpp"
#include "tosk/files.hpp"
#include "tosk/plugin.hpp"
#include "tosk/state.hpp"
#include "jpt/client.hpp"
#include "jpt/tcp.hpp"
#include "zovid/client.hpp"
#include "zovid/upload.hpp"

#ifdef QVL_FAULT_WRITERS
#include "remote/control.hpp"
#include "remote/plugin.hpp"
#include "remote/session.hpp"
#include "remote/state.hpp"
#include "rfb_peer.hpp"
#include "sim/mirror_server.hpp"
#include "vnc/client.hpp"
#endif

namespace {

using namespace qvl;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFileSize = 64u << 20;
const std::string kRemote = "/data/fault.bin";

Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Size and FNV-1a: enough to tell a whole copy from a cut or damaged one.
std::string digest(std::uint64_t size, std::uint64_t fnv1a) {
  char out[64];
  std::snprintf(out, sizeof out, "%llu %016llx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(fnv1a));
  return out;
}
std::string digest(const Bytes& b) { return digest(b.size(), sim::ZovidMachine::fnv1a(b.data(), b.size())); }

// ---- the peer process ----

// A laser source whose receive side hangs while it goes on sending: it
// accepts on 27184 with a small receive buffer, never reads, and sends an
// answer to a red-power setting every 100 us (the settings then take so
// little time that the system's growing send buffer fills in a minute or
// two).
class DeafLaser {
 public:
  DeafLaser(asio::any_io_executor ex, const std::string& address) : acceptor_(ex) {
    const asio::ip::tcp::endpoint at(asio::ip::make_address(address), jpt::JPT_TCP_PORT);
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.set_option(asio::socket_base::receive_buffer_size(4096));
    acceptor_.bind(at);
    acceptor_.listen();
    asio::co_spawn(ex, serve(), asio::detached);
  }

 private:
  asio::awaitable<void> serve() {
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    auto [ec, socket] = co_await acceptor_.async_accept(tuple);
    if (ec) co_return;
    const Bytes answer = sim::jpt_bytes(0x18, {0x32, 0x00});
    asio::steady_timer tick(socket.get_executor());
    for (;;) {
      tick.expires_after(100us);
      co_await tick.async_wait(tuple);
      auto [wec, n] = co_await asio::async_write(socket, asio::buffer(answer), tuple);
      (void)n;
      if (wec) co_return;
    }
  }
  asio::ip::tcp::acceptor acceptor_;
};

int serve_peer(const std::string& kind, const std::string& address) {
  runtime::Runtime rt(2);
  std::optional<sim::TosfService> tosf;
  std::optional<sim::ZovidMachine> machine;
  std::shared_ptr<sim::JptLaser> laser;
  std::optional<sim::JptLaserTcp> laser_tcp;
  std::optional<DeafLaser> deaf;
  if (kind == "tosf" || kind == "tosf-keep") {
    sim::TosfServiceOptions o;
    o.address = address;
    o.keep_pushed = kind == "tosf-keep";  // for the line "pushed"
    tosf.emplace(o);
    tosf->put_file(kRemote, pattern(kFileSize, 3));
  } else if (kind == "machine" || kind == "machine-stall") {
    sim::ZovidMachineOptions o;
    o.address = address;
    o.discovery = false;
    if (kind == "machine-stall") o.data_read_limit = 1u << 20;
    machine.emplace(rt.executor(), o);
    machine->start();
  } else if (kind == "laser-deaf") {
    deaf.emplace(rt.executor(), address);
  } else if (kind == "laser" || kind == "laser-slow") {
    laser = std::make_shared<sim::JptLaser>();
    if (kind == "laser-slow") {
      // The status burst paced out, so the kill lands in its middle.
      laser->set_script([](const jpt::JptFrame& r, sim::JptLaserModel& m) -> std::optional<sim::JptReply> {
        if (r.command() != 0x51) return std::nullopt;
        return sim::paced(sim::JptLaser::status_frames(m), 100ms);
      });
    }
    laser_tcp.emplace(rt.executor(), laser,
                      asio::ip::tcp::endpoint(asio::ip::make_address(address), jpt::JPT_TCP_PORT));
  } else {
    std::fprintf(stderr, "unknown peer %s\n", kind.c_str());
    return 2;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  // "received": the size and digest of what a push stored or an upload
  // brought, or "none".
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "received") continue;
    std::string answer = "none";
    if (tosf) {
      if (auto p = tosf->pushed(kRemote)) answer = digest(*p);
    } else if (machine) {
      // The data connection ends on the machine's side a little after the call.
      machine->wait_until([](const sim::ZovidMachine& m) { return !m.uploads().empty(); }, 5s);
      auto u = machine->uploads();
      if (!u.empty()) answer = digest(u.back().bytes, u.back().fnv1a);
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  return 0;
}

// A peer in a child process of this executable.
class Peer {
 public:
  Peer(const std::string& kind, const std::string& address)
      : child_({std::filesystem::read_symlink("/proc/self/exe").string(), "--peer", kind, address}) {
    while (auto line = child_.read_line()) {
      if (line->ends_with("READY")) return;
    }
    throw std::runtime_error(kind + " peer did not start");
  }

  // Sends one line and reads the one-line answer.
  std::string ask(const std::string& line) {
    if (!child_.write_line(line)) return "(no answer)";
    return child_.read_line().value_or("(no answer)");
  }

  // Async-signal-safe, so it may be called from any callback.
  void kill_now() { child_.kill_now(); }
  bool killed() const { return child_.killed(); }

 private:
  platform::testing::Child child_;
};

// ---- the runs ----

struct Outcome {
  std::string error;  // of the call that met the kill
  bool files_kept = false;
  std::string next;  // empty: the next call worked
};

int print(const char* what, const Outcome& o) {
  const bool ok = !o.error.empty() && o.files_kept && o.next.empty();
  std::printf("%-7s killed mid-call: \"%s\"; files %s; next call %s  %s\n", what, o.error.c_str(),
              o.files_kept ? "as they were" : "CHANGED", o.next.empty() ? "ok" : o.next.c_str(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

template <class T>
T run(asio::any_io_executor ex, asio::awaitable<T> co) {
  return asio::co_spawn(ex, std::move(co), asio::use_future).get();
}

struct Files {
  shell::testing::FakeHost host{shell::Builder().plugin(tosk::make_plugin()), shell::testing::FakeHost::test_context()};
  std::shared_ptr<tosk::ToskState> state = host.app().state<tosk::ToskState>();

  tosk::TransferResult push(const std::string& local, const std::string& address) {
    return run(host.app().executor(), tosk::push_file(host.app(), state, local, kRemote, address));
  }
  tosk::TransferResult pull(const std::string& local, const std::string& address) {
    return run(host.app().executor(), tosk::pull_file(host.app(), state, kRemote, local, address));
  }
  // Kills `peer` at the first progress event with bytes moved.
  shell::ListenerId kill_on_progress(const char* event, const char* key, Peer& peer) {
    return host.app().listen(event, [&peer, key](std::string_view payload) {
      if (nlohmann::json::parse(payload)[key].get<std::uint64_t>() > 0) peer.kill_now();
    });
  }
};

std::string error_of(const tosk::TransferResult& r) {
  return r ? std::string() : r.error();
}

int push_run(const std::filesystem::path& dir) {
  const std::string address = "127.0.96.1";
  Files f;
  const auto local = dir / "push.bin";
  const Bytes content = pattern(kFileSize, 1);
  write_file(local, content);
  const auto names = listing(dir);
  Outcome o;
  {
    Peer peer("tosf", address);
    auto id = f.kill_on_progress("push-progress", "acked", peer);
    o.error = error_of(f.push(local.string(), address));
    f.host.app().unlisten(id);
    if (!peer.killed()) o.error = "(the push ended before the kill) " + o.error;
  }
  o.files_kept = read_file(local) == content && listing(dir) == names;
  // The killed peer's store went with it; the next push must land whole.
  Peer again("tosf-keep", address);
  auto r = f.push(local.string(), address);
  if (!r || r.value() != kFileSize) o.next = "push: " + error_of(r);
  else if (auto got = again.ask("received"); got != digest(content))
    o.next = "push: the peer holds " + got + ", not " + digest(content);
  return print("push", o);
}

int pull_run(const std::filesystem::path& dir) {
  const std::string address = "127.0.96.2";
  Files f;
  const auto local = dir / "pulled.bin";
  const Bytes old = pattern(1000, 9);
  write_file(local, old);
  const auto names = listing(dir);
  auto killed_pull = [&](const std::filesystem::path& to) {
    Peer peer("tosf", address);
    auto id = f.kill_on_progress("pull-progress", "received", peer);
    auto error = error_of(f.pull(to.string(), address));
    f.host.app().unlisten(id);
    if (!peer.killed()) error = "(the pull ended before the kill) " + error;
    return error;
  };
  Outcome o;
  // Over a file that is there (it stays as it was), then to a name that is
  // not (it stays absent); neither leaves a temporary file beside it.
  o.error = killed_pull(local);
  const auto fresh_error = killed_pull(dir / "new.bin");
  if (fresh_error != o.error) o.error += "\" / to a new name: \"" + fresh_error;
  o.files_kept = read_file(local) == old && listing(dir) == names;
  Peer again("tosf", address);
  auto r = f.pull(local.string(), address);
  if (!error_of(r).empty()) o.next = "pull: " + error_of(r);
  else if (read_file(local) != pattern(kFileSize, 3)) o.next = "pull: the file differs";
  return print("pull", o);
}

int upload_run(const std::filesystem::path& dir) {
  const std::string address = "127.0.96.3";
  runtime::Runtime rt(4);
  const auto local = dir / "design.plt";
  const Bytes content = pattern(kFileSize, 5);
  write_file(local, content);
  const auto names = listing(dir);
  auto upload = [&](Peer* kill_at_one_percent) -> std::string {
    auto body = [&]() -> asio::awaitable<std::string> {
      try {
        auto client = co_await zovid::LaserClient::connect(address);
        co_await client.upload(local, rt.blocking(), [kill_at_one_percent](const std::string&, std::uint8_t percent) {
          if (kill_at_one_percent && percent >= 1) kill_at_one_percent->kill_now();
        });
        co_return std::string();
      } catch (const std::exception& e) {
        co_return std::string(e.what());
      }
    };
    return run(rt.executor(), body());
  };
  Outcome o;
  {
    Peer peer("machine", address);
    o.error = upload(&peer);
    if (!peer.killed()) o.error = "(the upload ended before the kill) " + o.error;
  }
  o.files_kept = read_file(local) == content && listing(dir) == names;
  Peer again("machine", address);
  o.next = upload(nullptr);
  if (auto got = again.ask("received"); o.next.empty() && got != digest(content))
    o.next = "upload: the machine holds " + got + ", not " + digest(content);
  return print("upload", o);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One line of a stall run: the error, its time beside the limit, the next call.
int print_stall(const char* what, const std::string& error, double took, double limit, const std::string& note,
                const std::string& next) {
  // The limit, and at most a second on top for the scheduler of a busy machine.
  const bool in_time = took >= limit - 0.05 && took < limit + 1.0;
  const bool ok = !error.empty() && in_time && next.empty();
  std::printf("%-18s \"%s\" after %.2f s (limit %.1f s%s)%s; next call %s  %s\n", what, error.c_str(), took, limit,
              in_time ? "" : ", NOT WITHIN IT", note.c_str(), next.empty() ? "ok" : next.c_str(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

int upload_stall_run(const std::filesystem::path& dir) {
  const std::string address = "127.0.96.5";
  runtime::Runtime rt(4);
  const auto local = dir / "stall.plt";
  const Bytes content = pattern(kFileSize, 7);
  write_file(local, content);
  auto upload = [&]() -> std::string {
    auto body = [&]() -> asio::awaitable<std::string> {
      try {
        auto client = co_await zovid::LaserClient::connect(address);
        co_await client.upload(local, rt.blocking(), [](const std::string&, std::uint8_t) {});
        co_return std::string();
      } catch (const std::exception& e) {
        co_return std::string(e.what());
      }
    };
    return run(rt.executor(), body());
  };
  std::string error;
  double took = 0;
  {
    Peer peer("machine-stall", address);
    const auto t0 = std::chrono::steady_clock::now();
    error = upload();
    // The machine takes its MiB at once, so this is the wait after its last byte.
    took = seconds_since(t0);
  }
  Peer again("machine", address);
  std::string next = upload();
  if (auto got = again.ask("received"); next.empty() && got != digest(content))
    next = "upload: the machine holds " + got + ", not " + digest(content);
  return print_stall("upload-stall", error, took, std::chrono::duration<double>(zovid::UPLOAD_STALL_TIMEOUT).count(),
                     "", next);
}

int laser_stall_run() {
  const std::string address = "127.0.96.6";
  runtime::Runtime rt(4);
  auto state = app::make_laser_serial_state();
  std::string error;
  double took = 0;
  double filled = 0;
  int answered = 0;
  {
    Peer peer("laser-deaf", address);
    auto c = run(rt.executor(), app::connect_serial(rt.executor(), address, true, state));
    if (!c) {
      error = "(connect failed) " + c.error();
    } else {
      // Settings until our requests fill what the laser does not read.
      const auto filling = std::chrono::steady_clock::now();
      for (; std::chrono::steady_clock::now() - filling < 10min; ++answered) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = run(rt.executor(), app::set_red_power(50, state));
        if (!r) {
          took = seconds_since(t0);
          error = r.error();
          break;
        }
      }
      filled = seconds_since(filling);
    }
  }
  // A laser source that reads again in its place: the next connect_serial
  // swaps its link in (nothing holds the state) and the next command works.
  Peer again("laser", address);
  auto swapped = run(rt.executor(), app::connect_serial(rt.executor(), address, true, state));
  auto s = swapped ? run(rt.executor(), app::get_laser_status(state)) : swapped;
  std::string next = s ? std::string() : "laser: " + s.error();
  run(rt.executor(), [&]() -> asio::awaitable<bool> {
    (co_await state.link->lock())->reset();
    co_return true;
  }());
  return print_stall("laser-stall", error, took,
                     std::chrono::duration<double>(jpt::ExchangeLimits{}.response_timeout).count(),
                     runtime::fmt_text(", after {} settings answered in {} s", answered, static_cast<int>(filled)), next);
}

int laser_run() {
  const std::string address = "127.0.96.4";
  runtime::Runtime rt(4);
  auto state = app::make_laser_serial_state();
  Outcome o;
  o.files_kept = true;  // nothing local
  {
    Peer peer("laser-slow", address);
    auto c = run(rt.executor(), app::connect_serial(rt.executor(), address, true, state));
    if (!c) {
      o.error = "(connect failed) " + c.error();
    } else {
      auto cut = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(250ms);
        peer.kill_now();
      });
      auto s = run(rt.executor(), app::get_laser_status(state));
      cut.wait();
      o.error = s ? std::string() : s.error();
    }
  }
  Peer again("laser", address);
  auto c = run(rt.executor(), app::connect_serial(rt.executor(), address, true, state));
  auto s = c ? run(rt.executor(), app::get_laser_status(state)) : c;
  if (!s) o.next = "laser: " + s.error();
  run(rt.executor(), [&]() -> asio::awaitable<bool> {
    (co_await state.link->lock())->reset();
    co_return true;
  }());
  return print("laser", o);
}

#ifdef QVL_FAULT_WRITERS

// One plain busy loop per core while it lives.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      loops_.emplace_back([this] {
        volatile std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : loops_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

class EndSink : public vnc::Sink {
 public:
  asio::awaitable<void> image(app::ImageData) override { co_return; }
  void ended() override { ended_.set_value(std::chrono::steady_clock::now()); }
  std::future<std::chrono::steady_clock::time_point> when() { return ended_.get_future(); }

 private:
  std::promise<std::chrono::steady_clock::time_point> ended_;
};

// A VNC server that stops reading after the handshake while pointer events
// go out as fast as the session takes them: the session must end with its
// one end report at the write limit.
int vnc_stall_once(const char* load) {
  const std::string address = "127.0.96.7";
  runtime::Runtime rt(4);
  std::promise<void> done;
  auto over = done.get_future().share();
  std::string next;
  double took = 0;
  std::atomic<std::size_t> sent{0};
  {
    vnc::testing::ScriptedPeer deaf(
        [over](vnc::testing::PeerConn& c) {
          vnc::testing::serve_handshake(c, {});
          over.wait();  // reads nothing more
        },
        address);
    auto client = std::make_shared<vnc::Client>(rt.executor(), "");
    run(rt.executor(), client->open(address, deaf.port_text()));
    auto [tx, rx] = runtime::make_bounded_queue<app::PointerEvent>(4096);
    runtime::Mutex<runtime::Receiver<app::PointerEvent>> slot;
    *slot.try_lock().value() = std::move(rx);
    auto sink = std::make_shared<EndSink>();
    auto ended = sink->when();
    const auto t0 = std::chrono::steady_clock::now();
    client->start(sink, std::move(slot.try_lock().value()));
    std::atomic<bool> stop{false};
    // The session takes an event from the queue only when the writer has
    // taken the batch before, so the last one taken is about when the
    // server's side took its last byte: the limit runs from there.
    std::atomic<std::chrono::steady_clock::time_point> last_taken{t0};
    auto sending = asio::co_spawn(
        rt.executor(),
        [&stop, &sent, &last_taken, client, tx]() mutable -> asio::awaitable<void> {
          for (std::uint16_t i = 0; !stop; ++i) {
            if (!co_await tx.send(app::PointerEvent{static_cast<std::uint16_t>(i % 1024), 1, 1})) co_return;
            if (client->stopped()) continue;  // the end dropped the queue: room that is no progress
            ++sent;
            last_taken = std::chrono::steady_clock::now();
          }
        },
        asio::use_future);
    if (ended.wait_for(60s) == std::future_status::ready) {
      took = std::chrono::duration<double>(ended.get() - last_taken.load()).count();
    } else {
      next = "no end within 60 s";
    }
    stop = true;
    client->stop();
    while (!client->finished()) std::this_thread::sleep_for(1ms);
    slot.try_lock().value()->clear();  // the sender's last wait ends
    sending.get();
    done.set_value();
  }
  // A server that reads: the next session opens.
  vnc::testing::ScriptedPeer working([](vnc::testing::PeerConn& c) { vnc::testing::serve_handshake(c, {}); }, address);
  auto again = std::make_shared<vnc::Client>(rt.executor(), "");
  try {
    run(rt.executor(), again->open(address, working.port_text()));
  } catch (const std::exception& e) {
    if (next.empty()) next = std::string("vnc: ") + e.what();
  }
  again->stop();
  working.join();
  return print_stall(load, next.empty() ? "vnc-error-event" : "", took,
                     std::chrono::duration<double>(vnc::WRITE_STALL_TIMEOUT).count(),
                     runtime::fmt_text(", {} MB of pointer events taken first", sent.load() * vnc::POINTER_EVENT_SIZE >> 20),
                     next);
}

// A mirroring server that never reads its control connection while touches
// go out: the control writer must end at its limit, and the input commands
// then answer "channel closed" at once.
int remote_stall_once(const char* load) {
  const std::string address = "127.0.96.8";
  shell::testing::FakeHost host(shell::Builder().plugin(remote::make_plugin()), shell::testing::FakeHost::test_context());
  auto call = [&](const std::string& cmd, nlohmann::json args) {
    return host.call("plugin:remote|" + cmd, std::move(args), 60s);
  };
  const nlohmann::json touch = {{"action", 0}, {"x", 1}, {"y", 2}, {"screenW", 3}, {"screenH", 4}};
  std::string error, next;
  double took = 0, answer_ms = 0;
  std::atomic<std::size_t> queued{0};
  {
    sim::MirrorScript unread;
    unread.unread_control = true;
    sim::MirrorServer deaf(host.app().executor(), asio::ip::tcp::endpoint(asio::ip::make_address(address), 0), unread);
    if (auto c = call("connect_device", {{"serial", deaf.serial()}}); !c.ok) return print_stall(load, "", 0, 0, "", c.error);
    auto& state = *host.app().state<remote::RemoteState>();
    // The writer takes a message from the queue only once it has written the
    // one before, so the last one queued is about when the server's side
    // took its last byte: the limit runs from there.
    std::atomic<std::chrono::steady_clock::time_point> last_queued{std::chrono::steady_clock::now()};
    error = asio::co_spawn(
                asio::make_strand(host.app().executor()),
                [&state, &queued, &last_queued]() -> asio::awaitable<std::string> {
                  for (;;) {
                    auto m = remote::encode_inject_touch(0, remote::TOUCH_POINTER_ID, 1, 2, 3, 4, 1.0f, 0, 0);
                    if (auto e = co_await remote::send_control_message(state, std::move(m))) co_return *e;
                    ++queued;
                    last_queued = std::chrono::steady_clock::now();
                  }
                }(),
                asio::use_future)
                .get();
    took = seconds_since(last_queued.load());
    const auto a0 = std::chrono::steady_clock::now();
    auto after = call("inject_touch", touch);
    answer_ms = seconds_since(a0) * 1000;
    if (after.error != remote::CHANNEL_CLOSED) next = "inject_touch after the end: " + after.error;
    call("disconnect_device", nlohmann::json::object());
  }
  sim::MirrorServer working(host.app().executor(), asio::ip::tcp::endpoint(asio::ip::make_address(address), 0), {});
  auto c = call("connect_device", {{"serial", working.serial()}});
  auto t = c.ok ? call("inject_touch", touch) : c;
  if (!t.ok && next.empty()) next = "remote: " + t.error;
  call("disconnect_device", nlohmann::json::object());
  return print_stall(load, error, took, std::chrono::duration<double>(remote::CONTROL_WRITE_STALL_TIMEOUT).count(),
                     runtime::fmt_text(", {} MB of touches taken first; the next inject_touch answered in {} ms",
                                       queued.load() * 32 >> 20, static_cast<int>(answer_ms)),
                     next);
}

int quiet_and_busy(int (*once)(const char*), const char* name) {
  const std::string quiet = std::string(name) + " quiet";
  const std::string busy = std::string(name) + " busy";
  int failures = once(quiet.c_str());
  BusyCores cores;
  failures += once(busy.c_str());
  return failures;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peer") return serve_peer(argv[2], argv[3]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  const auto dir = std::filesystem::temp_directory_path() / ("qvl-fault-" + std::to_string(platform::process_id()));
  const std::vector<std::pair<std::string, std::function<int()>>> runs = {
      {"push", [&] { return push_run(dir / "push"); }},
      {"pull", [&] { return pull_run(dir / "pull"); }},
      {"upload", [&] { return upload_run(dir / "upload"); }},
      {"laser", laser_run},
      {"upload-stall", [&] { return upload_stall_run(dir / "upload"); }},
      {"laser-stall", laser_stall_run},
#ifdef QVL_FAULT_WRITERS
      {"vnc-stall", [] { return quiet_and_busy(vnc_stall_once, "vnc-stall"); }},
      {"remote-stall", [] { return quiet_and_busy(remote_stall_once, "remote-stall"); }},
#endif
  };
  const std::vector<std::string> only(argv + 1, argv + argc);
  int failures = 0;
  for (const auto& [name, one] : runs) {
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "push");
    std::filesystem::create_directories(dir / "pull");
    std::filesystem::create_directories(dir / "upload");
    try {
      failures += one();
    } catch (const std::exception& e) {
      std::printf("run failed: %s\n", e.what());
      ++failures;
    }
  }
  std::filesystem::remove_all(dir);
  return failures ? 1 : 0;
}
