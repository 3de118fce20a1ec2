#include "app/vnc/vnc_commands.hpp"

#include "app/core/events.hpp"
#include "app/core/vnc_input.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef QVL_VNC_PASSWORD_DEFAULT
#error "QVL_VNC_PASSWORD_DEFAULT comes from the build (CMake cache QVL_VNC_PASSWORD)"
#endif

namespace qvl::app {

namespace {

// The sessions run on a loop of their own, one thread. On the runtime's
// pool every refresh request (one each 17 ms, also on a static screen) woke
// another worker for the timer, the strand and the write, six thread
// switches a request: 2-3 % of a core doing nothing. One thread waits,
// writes and waits again. It also keeps a full screen's decoding off the
// pool. The loop lives as long as the process: a client, and the socket on
// this loop, may outlive the application state that made it.
asio::io_context& session_loop() {
  struct Loop {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
  };
  static Loop* loop = new Loop;  // never destroyed, see above
  return loop->io;
}

// The newest start_vnc's client, connecting or running: the one a later
// start_vnc ends first. Managed state of the application.
struct VncSessions {
  std::mutex mu;
  std::shared_ptr<VncClient> newest;

  // The application is going away: its session must not send to it.
  ~VncSessions() {
    if (newest) newest->stop();
  }

  // The newest from now on; the one before is stopped.
  void begin(const std::shared_ptr<VncClient>& client) {
    std::shared_ptr<VncClient> old;
    {
      std::lock_guard g(mu);
      old = std::exchange(newest, client);
    }
    if (old) old->stop();
  }
  bool is_newest(const std::shared_ptr<VncClient>& client) {
    std::lock_guard g(mu);
    return newest == client;
  }
};

std::shared_ptr<VncSessions> sessions_of(shell::App& app) {
  if (auto s = app.state<VncSessions>()) return s;
  app.manage(std::make_shared<VncSessions>());  // a racing second one is dropped
  return app.state<VncSessions>();
}

class EventSink : public vnc::Sink {
 public:
  explicit EventSink(shell::App& app) : app_(app) {}
  asio::awaitable<void> image(ImageData image) override {
    ImageEvent event{std::move(image)};  // named: see Client::handshake
    co_await ImageEvent::emit_stream(app_, std::move(event));
  }
  void ended() override { VNCErrorEvent::emit(app_); }

 private:
  shell::App& app_;
};

}  // namespace

std::string vnc_password() {
  if (const char* env = std::getenv("QVL_VNC_PASSWORD"); env && *env) return env;
  return QVL_VNC_PASSWORD_DEFAULT;
}

asio::awaitable<Outcome> start_vnc(shell::App& app, std::string ip, std::string port) {
  auto state = app.state<AppState>();
  if (!state) co_return Outcome::error(shell::missing_state_text("state", "start_vnc"));
  auto sessions = sessions_of(app);
  auto client = std::make_shared<VncClient>(session_loop().get_executor(), vnc_password(), *state->clock);
  sessions->begin(client);
  try {
    co_await client->open(std::move(ip), std::move(port));
  } catch (const std::exception& e) {
    co_return Outcome::error(e.what());
  }
  {
    // Checked under the slot's lock, so a newer start_vnc that got here
    // first is never overwritten by an older one.
    auto slot = co_await state->vnc_client->lock();
    if (!sessions->is_newest(client) || client->stopped()) {
      client->stop();
      co_return Outcome::error(vnc::CANCELLED_TEXT);
    }
    *slot = client;
  }
  // The previous session lets go of the input queue as it stops. The
  // session holds the slot itself, not only its lock: the app's state may go
  // before the session's last task ends.
  auto input = co_await runtime::Mutex<runtime::Receiver<PointerEvent>>::lock_owned(state->vnc_input);
  co_await discard_stale_vnc_input(app, *input);
  client->start(std::make_shared<EventSink>(app), std::move(input));
  co_return Outcome::null();
}

void register_vnc_commands(CommandTable& t) {
  t.add("start_vnc", [](CommandContext& c) -> asio::awaitable<Outcome> {
    auto ip = c.args().text("ip");
    co_return co_await start_vnc(c.app(), std::move(ip));
  });
}

}  // namespace qvl::app
