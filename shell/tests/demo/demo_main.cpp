// A small application over the shell for the window test and the bridge
// benchmark: a test page, a stand-in "tosk" plug-in, and commands that let
// the page check the bridge from its side. Its floor mode is the screen
// benchmark's baseline: the web view's own decoder fed an H.264 file from
// memory at the stream's rate, every output drawn.
//
//   QVL_DEMO_MODE=e2e|storage-write|storage-read|bench|floor   (default: e2e)
//   QVL_DEMO_VALUE=<text>          value the storage modes write or expect
//   QVL_BENCH_SIZES=1024,102400    payload sizes of the benchmark (bytes)
//   QVL_BENCH_RATE=60 QVL_BENCH_SECONDS=60
//   QVL_BENCH_BINARY=1             the payload's filler as a byte array, not a text
//   QVL_BENCH_FILE_MIB=64          bench mode: also a file of that size written and read back
//                                  through the page (byte arrays both ways), in QVL_BENCH_DIR
//   QVL_FLOOR_STREAM=<file.h264>   Annex B stream of the floor mode
//   QVL_FLOOR_FPS=30               its rate
//   QVL_FLOOR_SHOWN=X,Y,W          where its canvas is shown in the window, and how wide
//
// Every result is one line "E2E <name> <ok|fail> <detail>" on standard output;
// the floor mode also prints "SENT <picture> <steady clock us>" per picture
// given to the decoder.

#include "platform/file.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "shell/async_runtime.hpp"
#include "shell/builder.hpp"
#include "shell/plugins.hpp"
#include "toolkit/base64.hpp"
#include "toolkit/json_write.hpp"
#include "toolkit/payload.hpp"
#include "shell_demo_assets.hpp"

#include "engine.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

using namespace qvl;
using nlohmann::json;

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void say(const std::string& line) {
  static std::mutex mu;
  std::lock_guard g(mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void report(const std::string& line) { say("E2E " + line); }

// The host's clock for send times; the page learns its offset from it.
long long steady_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// One run of the benchmark: `count` events of about `size` bytes at `rate`
// a second through the back-pressured stream.
asio::awaitable<void> bench_stream(shell::App& app, std::size_t size, int rate, int seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
  auto next = std::chrono::steady_clock::now();
  const int count = rate * seconds;
  const std::string filler(size > 64 ? size - 64 : 1, 'x');
  const std::vector<std::uint8_t> filler_bytes(filler.size(), 0x78);
  const bool binary = env("QVL_BENCH_BINARY", "0") == "1";
  for (int i = 0; i < count; ++i) {
    if (binary) {
      auto payload = toolkit::payload_of([&](std::string& out) {
        out.append(R"({"i":)").append(std::to_string(i)).append(R"(,"n":)").append(std::to_string(count));
        out.append(R"(,"t":)").append(std::to_string(steady_us())).append(R"(,"d":)");
        toolkit::write_byte_array(out, filler_bytes);
        out.append("}");
      });
      auto err = co_await app.emit_stream(std::string_view("bench"), std::move(payload));
      if (err) report("bench-send fail " + *err);
      next += period;
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    // Written into one string of the final size: the producer copies the
    // payload once, as the application's own writers do.
    std::string payload;
    payload.reserve(filler.size() + 64);
    payload.append(R"({"i":)").append(std::to_string(i)).append(R"(,"n":)").append(std::to_string(count));
    payload.append(R"(,"t":)").append(std::to_string(steady_us()));
    payload.append(R"(,"d":")").append(filler).append(R"("})");
    auto err = co_await app.emit_stream(std::string_view("bench"), std::move(payload));
    if (err) report("bench-send fail " + *err);
    next += period;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

bool demo_commands(shell::App& app, shell::InvokeRequest& req) {
  if (req.cmd == "e2e_mode") {
    req.reply.ok(json{{"mode", env("QVL_DEMO_MODE", "e2e")},
                      {"value", env("QVL_DEMO_VALUE", "")},
                      {"sizes", env("QVL_BENCH_SIZES", "1024,102400,1048576")},
                      {"rate", std::atoi(env("QVL_BENCH_RATE", "60").c_str())},
                      {"seconds", std::atoi(env("QVL_BENCH_SECONDS", "60").c_str())},
                      {"file_mib", std::atoi(env("QVL_BENCH_FILE_MIB", "0").c_str())},
                      {"fps", std::atoi(env("QVL_FLOOR_FPS", "30").c_str())},
                      {"shown", env("QVL_FLOOR_SHOWN", "0,0,0")}});
    return true;
  }
  if (req.cmd == "floor_stream") {
    // The whole file at once: the page feeds it from memory.
    std::ifstream in(env("QVL_FLOOR_STREAM", ""), std::ios::binary);
    if (!in) {
      req.reply.err("cannot read QVL_FLOOR_STREAM");
      return true;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    req.reply.ok(toolkit::base64_encode(bytes));
    return true;
  }
  if (req.cmd == "floor_fed") {
    // [[picture, due, given to the decoder], ...] in the host clock (us).
    for (const auto& fed : req.args.value("fed", json::array())) {
      const auto picture = std::to_string(fed.at(0).get<long long>());
      say("SENT " + picture + " " + std::to_string(fed.at(1).get<long long>()));
      say("FED " + picture + " " + std::to_string(fed.at(2).get<long long>()));
    }
    req.reply.ok_null();
    return true;
  }
  if (req.cmd == "e2e_echo") {
    req.reply.ok(req.args.value("value", json()));
    return true;
  }
  if (req.cmd == "e2e_large_answer") {
    // The same answer small or large: over the inline limit it goes by fetch.
    const auto n = req.args.value("size", std::size_t{0});
    if (req.args.value("fail", false)) {
      req.reply.err("failed: " + std::string(n, 'q'));
    } else {
      req.reply.ok(json{{"text", "ğüşiöç \u2028 end"}, {"fill", std::string(n, 'q')}, {"n", n}});
    }
    return true;
  }
  if (req.cmd == "e2e_bytes_echo") {
    // The bytes back as bytes; `binary` says how they came.
    const auto& v = req.args.contains("bytes") ? req.args["bytes"] : json();
    std::vector<std::uint8_t> bytes;
    if (v.is_binary()) bytes = v.get_binary();
    if (v.is_array())
      for (const auto& b : v) bytes.push_back(b.get<std::uint8_t>());
    const bool binary = v.is_binary();
    req.reply.ok_payload(toolkit::payload_of([&](std::string& out) {
      out.append(R"({"binary":)").append(binary ? "true" : "false").append(R"(,"bytes":)");
      toolkit::write_byte_array(out, bytes);
      out.append("}");
    }));
    return true;
  }
  if (req.cmd == "bench_write_file" || req.cmd == "bench_read_file") {
    // What read_bytes / write_bytes do with a file, on the runtime's blocking pool.
    const std::string path = env("QVL_BENCH_DIR", "/tmp") + "/qvl-bench-file.bin";
    const bool write = req.cmd == "bench_write_file";
    json::binary_t data;
    if (write && req.args.contains("bytes") && req.args["bytes"].is_binary()) data = std::move(req.args["bytes"].get_binary());
    asio::post(app.blocking(), [path, write, data = std::move(data), r = std::move(req.reply)]() mutable {
      try {
        if (write) {
          platform::replace_file(path, data);
          r.ok(json(data.size()));
          return;
        }
        auto bytes = platform::read_file(path);
        r.ok_payload(toolkit::Payload::of_bytes(std::move(bytes)));
      } catch (const std::exception& e) {
        r.err(e.what());
      }
    });
    return true;
  }
  if (req.cmd == "e2e_report") {
    report(req.args.value("name", "?") + (req.args.value("ok", false) ? " ok " : " fail ") +
           req.args.value("detail", ""));
    req.reply.ok_null();
    return true;
  }
  if (req.cmd == "e2e_emit") {
    // Sends the event from a task, as back-end emitters do.
    auto event = req.args.value("event", "demo-event");
    auto size = req.args.value("size", 0);
    runtime::spawn_detached(
        app.executor(),
        [](shell::App& a, std::string ev, std::size_t n, shell::Responder r) -> asio::awaitable<void> {
          json payload = {{"text", "ğüşiöç \u2028 end"}, {"fill", std::string(n, 'q')}, {"n", n}};
          auto err = co_await a.emit_stream(std::string_view(ev), payload.dump());
          if (err)
            r.err(*err);
          else
            r.ok_null();
        }(app, event, static_cast<std::size_t>(size), std::move(req.reply)),
        "e2e_emit");
    return true;
  }
  if (req.cmd == "bench_clock") {
    req.reply.ok(steady_us());
    return true;
  }
  if (req.cmd == "bench_held") {
    // What is left of served payloads once a run is delivered: payloads the
    // bridge still stores, and body bytes the engine has not released.
    auto bridge = app.window_bridge("main");
    req.reply.ok(json{{"payloads", bridge ? bridge->stored_payloads() : 0}, {"engine_bytes", shell::wx::bodies_held()}});
    return true;
  }
  if (req.cmd == "bench_run") {
    auto size = req.args.value("size", 1024);
    auto rate = req.args.value("rate", 60);
    auto seconds = req.args.value("seconds", 60);
    runtime::spawn_detached(
        app.executor(),
        [](shell::App& a, std::size_t n, int rt, int s, shell::Responder r) -> asio::awaitable<void> {
          co_await bench_stream(a, n, rt, s);
          r.ok_null();
        }(app, static_cast<std::size_t>(size), rate, seconds, std::move(req.reply)),
        "bench");
    return true;
  }
  return false;
}

// Stands in for the device plug-in so the grants can be seen at work.
shell::Plugin stand_in_tosk() {
  return shell::Plugin{"tosk", {}, [](shell::App&, shell::InvokeRequest& req) {
                         if (req.cmd != "push_file" && req.cmd != "pull_file") return false;
                         req.reply.ok(json{{"reached", req.cmd}});
                         return true;
                       }};
}

}  // namespace

int main() {
  runtime::Runtime rt;
  shell::set_async_runtime(rt);
  auto context = shell::make_context(embedded::demo_assets());
  shell::Builder()
      .plugin(shell::opener_plugin())
      .plugin(stand_in_tosk())
      .plugin(shell::dialog_plugin())
      .plugin(shell::process_plugin())
      .invoke_handler(demo_commands, true)
      .setup([](shell::App& app) {
        app.listen("mouse-event", [](std::string_view payload) { report("mouse-event ok " + std::string(payload)); });
        if (auto err = app.create_window(shell::WindowConfig{"main", "Quelt Vantrel Laser", 1072, 812, false, "index.html"})) {
          std::fprintf(stderr, "%s\n", err->c_str());
          std::_Exit(101);
        }
      })
      .run(std::move(context));
}
