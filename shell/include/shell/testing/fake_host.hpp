#pragma once
// A page host for tests without a window (target qvl_shell_testing). It runs
// its own "main thread", builds the application over itself, runs the setup
// step, opens window "main" if the setup step did not, and plays the page:
// it posts invoke/emit/ack messages the way web/src/lib/ipc.ts does, reads
// every dispatched batch back, fetches its body from the payload store
// (byte arrays read as lists of numbers), and acknowledges events (unless
// told not to).
//
//   auto host = qvl::shell::testing::FakeHost(
//       qvl::shell::Builder().plugin(tosk_plugin()));
//   auto answer = host.call("plugin:tosk|disconnect_device");
//   EXPECT_TRUE(answer.ok);
//   auto events = host.wait_events(1);
//
// The shell's async runtime is set to one process-wide test runtime the first
// time a FakeHost is made (unless the test set one itself).

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/dialogs.hpp"
#include "shell/host.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvl::shell::testing {

using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  nlohmann::json data;  // on success
  std::string error;    // on failure
  bool fetched = false;  // came in the batch's body (fetched or handed over)
};

struct PageEvent {
  std::int64_t seq = 0;
  std::string event;
  nlohmann::json payload;
  bool fetched = false;  // came in the batch's body (fetched or handed over)
};

// Dialogs with scripted answers; records what was asked. Thread-safe.
class FakeDialogs : public Dialogs {
 public:
  // Answers of the next calls, oldest first; an empty queue answers
  // "cancelled" (nothing / false).
  void push_path(std::optional<std::string> path);
  void push_bool(bool answer);
  std::vector<OpenFileOptions> file_requests() const;     // open and save, in order
  std::vector<MessageOptions> message_requests() const;   // message, ask, confirm, in order

  asio::awaitable<std::optional<std::string>> open_file(OpenFileOptions options) override;
  asio::awaitable<std::optional<std::string>> save_file(SaveFileOptions options) override;
  asio::awaitable<void> message(MessageOptions options) override;
  asio::awaitable<bool> ask(MessageOptions options) override;
  asio::awaitable<bool> confirm(MessageOptions options) override;

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<std::string>> paths_;
  std::deque<bool> bools_;
  std::vector<OpenFileOptions> file_requests_;
  std::vector<MessageOptions> message_requests_;
};

struct FakeHostOptions {
  bool create_main_window = true;  // when the setup step made none
  bool auto_ack = true;            // acknowledge every event once delivered
  bool auto_fetch = true;          // fetch "/__payload/" answers and events
  // The window takes bodies handed over before the script (as the page link
  // does on WebKitGTK) and the page reads them by "take", not by fetch; the
  // page's invoke bodies arrive read, as by the page link, not posted.
  bool hand_over = false;
  // Keep every delivered event and script for events()/scripts(); a long
  // stream soak turns it off so the fake page's own record does not grow.
  bool record_events = true;
  // false: no thread of its own; the thread that made the host is its main
  // thread, and the waits (wait_answer, call, wait_events) run the posted work
  // while they wait. A fuzz target uses it to spare two thread wake-ups per
  // message; work posted by other threads runs only during such a wait.
  bool own_main_thread = true;
  // The page's listener of every event: runs on the main thread after the
  // event's batch was acknowledged (a slow one stands for a busy page).
  std::function<void(const PageEvent&)> on_event = nullptr;
};

class FakeHost {
 public:
  explicit FakeHost(Builder builder, Context context = test_context(), FakeHostOptions options = {});
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  App& app();
  FakeDialogs& dialogs();
  // The window's state that the window operations read and change.
  WindowState window_state() const;
  void set_window_state(WindowState s);

  // ---- the page ----
  // Posts {"kind":"invoke",...} from the embedded origin; returns the id.
  std::int64_t invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
  // The same as the page sends it when its arguments hold byte arrays: the
  // binary values directly under `args` go as bytes, POSTed to
  // qvl://app/__invoke. Returns the id.
  std::int64_t invoke_bytes(const std::string& cmd, nlohmann::json args);
  Answer call_bytes(const std::string& cmd, nlohmann::json args, std::chrono::milliseconds timeout = 10s);
  Answer wait_answer(std::int64_t id, std::chrono::milliseconds timeout = 10s);
  Answer call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
              std::chrono::milliseconds timeout = 10s);
  // Drops the answers received so far, so that a long run's record stays small.
  void forget_answers();
  void emit(const std::string& event, const nlohmann::json& payload);
  void ack(std::int64_t seq);
  // Any text, as if posted by a page at `url`.
  void post_raw(std::string text, std::string url = "qvl://app/index.html");
  // A reload: the page starts over (seq from 1, old payloads gone).
  void reload();
  // {"__channel": id} for an argument value.
  static nlohmann::json channel_arg(std::int64_t id);

  // Events delivered to the page so far, in delivery order.
  std::vector<PageEvent> events() const;
  // Waits until `count` events were delivered (or the timeout); returns them all.
  std::vector<PageEvent> wait_events(std::size_t count, std::chrono::milliseconds timeout = 10s);
  // Waits until the page has every event sent so far: events keep their
  // order, so once a marker sent now has arrived, nothing sent before it is
  // still on its way. False when the marker did not arrive in time.
  bool settle(std::chrono::milliseconds timeout = 10s);
  std::vector<nlohmann::json> channel_messages(std::int64_t channel) const;
  // Every script the host ran in the page, raw.
  std::vector<std::string> scripts() const;
  std::optional<int> exit_code() const;
  // A GET of qvl://app/<path> by the page.
  SchemeResponse fetch(const std::string& path);

  // Runs fn on the fake main thread and waits for it.
  void run_on_main(std::function<void()> fn);

  // A context with a small asset set: "/index.html" and "/assets/app.js".
  static Context test_context();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvl::shell::testing
