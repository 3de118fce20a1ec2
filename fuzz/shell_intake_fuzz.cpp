// The shell's intake of page messages: any text the page posts. Every
// invoke with an id is answered exactly as the message says (the command
// reaches the application with its arguments) or with the shell's error
// text; acks of any number and emits of any payload leave the bridge
// answering. The page is the fake host, renewed now and then so that its
// record of answers stays small.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"

namespace {

using nlohmann::json;
using qvl::shell::testing::FakeHost;

std::unique_ptr<FakeHost> host;
std::uint64_t inputs = 0;
std::atomic<std::int64_t> serial{0};

FakeHost& page() {
  if (!host || ++inputs % 5000 == 0) {
    host.reset();
    // The page's messages and the host's scripts go round on this thread:
    // no wake-up of another thread per message. Nothing here reads the
    // record of scripts and events.
    qvl::shell::testing::FakeHostOptions options;
    options.own_main_thread = false;
    options.record_events = false;
    host = std::make_unique<FakeHost>(qvl::shell::Builder().invoke_handler([](qvl::shell::App&, qvl::shell::InvokeRequest& req) {
      req.reply.ok(json{{"serial", serial.load()}, {"cmd", req.cmd}, {"args", req.args}});
      return true;
    }), FakeHost::test_context(), options);
  }
  return *host;
}

// Waits for the answer to `id` that `done` recognises.
template <class Done>
void expect_answer(FakeHost& h, std::int64_t id, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto a = h.wait_answer(id, std::chrono::milliseconds(100));
    if (done(a)) return;
    if (std::chrono::steady_clock::now() > until) std::abort();  // no answer, or the wrong one
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const json msg = json::parse(text, nullptr, false);
  const bool invoke = msg.is_object() && msg.value("kind", json()) == "invoke";
  const json cmd = invoke ? msg.value("cmd", json()) : json();
  // The shell's own areas (window and app operations) would close the window
  // or end the process; their arguments have readers of their own.
  if (cmd.is_string() && cmd.get<std::string>().starts_with("shell:")) return 0;

  auto& h = page();
  ++serial;
  h.post_raw(text);

  if (invoke && msg.contains("id") && msg["id"].is_number_integer()) {
    const auto n = msg["id"].get<std::int64_t>();
    const json args = msg.contains("args") && !msg["args"].is_null() ? msg["args"] : json::object();
    if (!cmd.is_string() || cmd.get<std::string>().empty()) {
      expect_answer(h, n, [](const auto& a) { return !a.ok && a.error == "invoke without a command name"; });
    } else if (!args.is_object()) {
      const auto want = "arguments of command " + cmd.get<std::string>() + " must be a JSON object";
      expect_answer(h, n, [&](const auto& a) { return !a.ok && a.error == want; });
    } else if (cmd.get<std::string>().starts_with("plugin:")) {
      // No plug-in is installed: refused by the grants or not found.
      expect_answer(h, n, [&](const auto& a) { return !a.ok && a.error.find(cmd.get<std::string>()) != std::string::npos; });
    } else {
      // What the page reads back: numbers out of a double's range are null.
      const json want = json::parse(args.dump(-1, ' ', false, json::error_handler_t::replace));
      expect_answer(h, n, [&](const auto& a) {
        return a.ok && a.data.value("serial", std::int64_t{0}) == serial.load() && a.data["cmd"] == cmd &&
               a.data["args"] == want;
      });
    }
  }
  // The bridge still answers. (The fake page numbers its own calls from 1,
  // so an older answer may sit under the same id.)
  expect_answer(h, h.invoke("after", json{{"serial", serial.load()}}), [](const auto& a) {
    return a.ok && a.data["cmd"] == "after" && a.data["args"]["serial"] == serial.load();
  });
  // Each input leaves the heap as it found it, so a leak shows on the input
  // that made it.
  h.forget_answers();
  return 0;
}
