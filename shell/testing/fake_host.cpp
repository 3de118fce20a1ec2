#include "shell/testing/fake_host.hpp"

#include "shell/detail/app_impl.hpp"
#include "shell/async_runtime.hpp"
#include "shell/bridge.hpp"
#include "runtime/runtime.hpp"
#include "runtime/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

namespace qvl::shell::testing {

namespace {

constexpr std::string_view script_head = "window.__QVL__.dispatch(";

// The test assets are stored as they are; this "decoder" only copies.
std::optional<std::string> stored_as_is(const EmbeddedAsset& a) {
  if (a.size != a.raw_size) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(a.data), a.size);
}

}  // namespace

// ---------------------------------------------------------------------------

void FakeDialogs::push_path(std::optional<std::string> path) {
  std::lock_guard g(mu_);
  paths_.push_back(std::move(path));
}
void FakeDialogs::push_bool(bool answer) {
  std::lock_guard g(mu_);
  bools_.push_back(answer);
}
std::vector<OpenFileOptions> FakeDialogs::file_requests() const {
  std::lock_guard g(mu_);
  return file_requests_;
}
std::vector<MessageOptions> FakeDialogs::message_requests() const {
  std::lock_guard g(mu_);
  return message_requests_;
}
asio::awaitable<std::optional<std::string>> FakeDialogs::open_file(OpenFileOptions options) {
  std::lock_guard g(mu_);
  file_requests_.push_back(std::move(options));
  if (paths_.empty()) co_return std::nullopt;
  auto p = std::move(paths_.front());
  paths_.pop_front();
  co_return p;
}
asio::awaitable<std::optional<std::string>> FakeDialogs::save_file(SaveFileOptions options) {
  auto path = co_await open_file(std::move(options));
  co_return path;
}
asio::awaitable<void> FakeDialogs::message(MessageOptions options) {
  std::lock_guard g(mu_);
  message_requests_.push_back(std::move(options));
  co_return;
}
asio::awaitable<bool> FakeDialogs::ask(MessageOptions options) {
  std::lock_guard g(mu_);
  message_requests_.push_back(std::move(options));
  if (bools_.empty()) co_return false;
  bool b = bools_.front();
  bools_.pop_front();
  co_return b;
}
asio::awaitable<bool> FakeDialogs::confirm(MessageOptions options) {
  bool yes = co_await ask(std::move(options));
  co_return yes;
}

// ---------------------------------------------------------------------------

class FakeWindow;

class FakeHost::Impl : public Host, public std::enable_shared_from_this<FakeHost::Impl> {
 public:
  explicit Impl(FakeHostOptions o) : options(o) {
    if (!options.own_main_thread) {
      main_id = std::this_thread::get_id();
      return;
    }
    main = std::thread([this] { loop(); });
    main_id = main.get_id();
  }

  // Without a thread of its own: runs the posted work on the calling (main)
  // thread until `done` holds or the deadline passes. Whatever is queued runs
  // before `done` is asked, as a main thread of its own would have run it
  // (an answer may replace an older one under the same id).
  template <class Done>
  bool pump_until(std::chrono::steady_clock::time_point deadline, Done done) {
    for (;;) {
      for (;;) {
        std::function<void()> fn;
        {
          std::lock_guard g(qmu);
          if (queue.empty()) break;
          fn = std::move(queue.front());
          queue.pop_front();
        }
        fn();
      }
      if (done()) return true;
      std::unique_lock l(qmu);
      if (!qcv.wait_until(l, deadline, [&] { return !queue.empty(); })) return false;
    }
  }

  // Until `done` holds of the page's record (asked under pmu) or the timeout.
  template <class Done>
  bool wait_page(std::chrono::milliseconds timeout, Done done) {
    if (!options.own_main_thread) {
      // The pump runs the page until the deadline: nothing else delivers.
      return pump_until(std::chrono::steady_clock::now() + timeout, [&] {
        std::lock_guard g(pmu);
        return done();
      });
    }
    std::unique_lock l(pmu);
    return pcv.wait_for(l, timeout, done);
  }

  void stop() {
    if (!options.own_main_thread) {
      // What the main thread would still have run before it stopped.
      pump_until(std::chrono::steady_clock::now(), [] { return true; });
      return;
    }
    {
      std::lock_guard g(qmu);
      stopping = true;
    }
    qcv.notify_all();
    if (main.joinable()) main.join();
  }

  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock l(qmu);
        qcv.wait(l, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard g(qmu);
      queue.push_back(std::move(fn));
    }
    qcv.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_id; }
  std::optional<std::string> create_window(const WindowConfig& config, std::shared_ptr<WindowBridge> b,
                                           std::shared_ptr<Window>& out) override;
  Dialogs& dialogs() override { return fake_dialogs; }
  void exit(int code) override {
    std::lock_guard g(pmu);
    exit_code = code;
    pcv.notify_all();
  }

  void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) return fn();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      fn();
      std::lock_guard g(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
  }

  // The page: reads one dispatched script back (main thread), as ipc.ts
  // does: the batch's body fetched, its events acknowledged, then handed on.
  void page_receive(const std::string& script) {
    if (options.record_events) {
      std::lock_guard g(pmu);
      scripts.push_back(script);
    }
    if (!script.starts_with(script_head) || !script.ends_with(")")) return;
    auto text = std::string_view(script).substr(script_head.size(), script.size() - script_head.size() - 1);
    auto batch = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!batch.is_object() || batch.value("kind", "") != "batch" || !batch["messages"].is_array()) return;
    // The parts, with their byte arrays written as numbers (the values the
    // page's code sees, a Uint8Array for a list of numbers).
    std::optional<std::vector<toolkit::Payload>> parts;
    const bool has_body = batch.contains("fetch") || batch.contains("take");
    if (batch.contains("take")) {
      std::lock_guard g(pmu);
      if (auto it = handed.find(batch["take"].get<std::string>()); it != handed.end()) {
        parts = read_payload_body(it->second);
        handed.erase(it);
      }
    } else if (has_body && options.auto_fetch) {
      auto r = bridge->on_scheme_request("qvl://app" + batch["fetch"].get<std::string>());
      if (r.status == 200) parts = read_payload_body(r.body);
    }
    auto part = [&](const nlohmann::json& msg) -> std::optional<nlohmann::json> {
      if (!parts) return std::nullopt;
      const auto i = msg["part"].get<std::size_t>();
      if (i >= parts->size()) return std::nullopt;
      return nlohmann::json::parse((*parts)[i].text_form(), nullptr, false);
    };
    std::int64_t last_seq = 0;
    std::vector<PageEvent> got;
    for (const auto& msg : batch["messages"]) {
      const std::string kind = msg.value("kind", "");
      if (kind == "answer") {
        Answer a;
        a.ok = msg.value("ok", false);
        nlohmann::json value;
        if (msg.contains("part")) {
          auto v = part(msg);
          if (!v) continue;
          a.fetched = true;
          value = std::move(*v);
        } else {
          value = a.ok ? msg["data"] : msg["error"];
        }
        if (a.ok)
          a.data = std::move(value);
        else
          a.error = value.is_string() ? value.get<std::string>() : value.dump();
        std::lock_guard g(pmu);
        answers[msg["id"].get<std::int64_t>()] = std::move(a);
        pcv.notify_all();
      } else if (kind == "channel") {
        std::lock_guard g(pmu);
        channels[msg["id"].get<std::int64_t>()].push_back(msg["message"]);
        pcv.notify_all();
      } else if (kind == "event") {
        PageEvent e;
        e.seq = msg["seq"].get<std::int64_t>();
        e.event = msg["event"].get<std::string>();
        if (msg.contains("part")) {
          auto v = part(msg);
          if (!v) continue;
          e.fetched = true;
          e.payload = std::move(*v);
        } else {
          e.payload = msg["payload"];
        }
        last_seq = e.seq;
        got.push_back(std::move(e));
      }
    }
    if (has_body && !parts) return;  // not received: not acknowledged
    if (options.auto_ack && last_seq) {
      // The page acknowledges from its own turn, like postMessage does, and
      // before its listeners run.
      post([self = weak_from_this(), last_seq] {
        if (auto s = self.lock())
          if (s->bridge)
            s->bridge->on_page_message(nlohmann::json{{"kind", "ack"}, {"seq", last_seq}}.dump(), "qvl://app/index.html");
      });
    }
    if (options.on_event && !got.empty()) {
      post([self = weak_from_this(), got] {
        if (auto s = self.lock())
          for (const auto& e : got) s->options.on_event(e);
      });
    }
    if (options.record_events) {
      std::lock_guard g(pmu);
      for (auto& e : got) events.push_back(std::move(e));
      pcv.notify_all();
    }
  }

  FakeHostOptions options;
  std::thread main;
  std::thread::id main_id;
  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;

  FakeDialogs fake_dialogs;
  std::shared_ptr<App> app;
  std::shared_ptr<WindowBridge> bridge;
  std::shared_ptr<FakeWindow> window;

  mutable std::mutex pmu;
  std::condition_variable pcv;
  std::map<std::int64_t, Answer> answers;
  std::vector<PageEvent> events;
  std::map<std::int64_t, std::vector<nlohmann::json>> channels;
  std::vector<std::string> scripts;
  std::map<std::string, std::string> handed;  // bodies handed over, by token
  std::optional<int> exit_code;
  std::int64_t next_id = 1;
};

class FakeWindow : public Window {
 public:
  FakeWindow(std::weak_ptr<FakeHost::Impl> h, const WindowConfig& c) : host(std::move(h)), label_(c.label) {
    st.title = c.title;
    st.inner_size = Size{c.inner_width, c.inner_height};
    st.outer_size = Size{c.inner_width, c.inner_height + 37};
    st.resizable = c.resizable;
    st.maximizable = c.resizable;
    st.visible = true;
    st.focused = true;
    st.monitors = {Monitor{"fake-0", {0, 0}, {1920, 1080}, 1.0}};
    st.current_monitor = 0;
    st.primary_monitor = 0;
  }
  std::string label() const override { return label_; }
  void run_script(const std::string& script) override {
    if (auto h = host.lock()) h->page_receive(script);
  }
  bool hand_over(std::string_view token, const std::vector<std::string_view>& pieces) override {
    auto h = host.lock();
    if (!h || !h->options.hand_over) return false;
    std::string body;
    for (auto piece : pieces) body.append(piece);
    std::lock_guard g(h->pmu);
    h->handed[std::string(token)] = std::move(body);
    return true;
  }
  WindowState state() override {
    std::lock_guard g(mu);
    return st;
  }
  void center() override {
    std::lock_guard g(mu);
    st.outer_position = Point{(1920 - st.outer_size.width) / 2, (1080 - st.outer_size.height) / 2};
    st.inner_position = Point{st.outer_position.x, st.outer_position.y + 37};
  }
  void set_position(Point p) override {
    std::lock_guard g(mu);
    st.outer_position = p;
    st.inner_position = Point{p.x, p.y + 37};
  }
  void set_inner_size(Size s) override {
    std::lock_guard g(mu);
    st.inner_size = s;
    st.outer_size = Size{s.width, s.height + 37};
  }
  void toggle_maximize() override {
    std::lock_guard g(mu);
    st.maximized = !st.maximized;
  }

  std::weak_ptr<FakeHost::Impl> host;
  std::string label_;
  std::mutex mu;
  WindowState st;
};

std::optional<std::string> FakeHost::Impl::create_window(const WindowConfig& config, std::shared_ptr<WindowBridge> b,
                                                         std::shared_ptr<Window>& out) {
  if (bridge) return "the fake host has one window only";
  bridge = std::move(b);
  window = std::make_shared<FakeWindow>(weak_from_this(), config);
  out = window;
  return std::nullopt;
}

// ---------------------------------------------------------------------------

FakeHost::FakeHost(Builder builder, Context context, FakeHostOptions options)
    : impl_(std::make_shared<Impl>(options)) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (has_async_runtime()) return;
    // Lives as long as the test process, and its workers stop before the
    // process ends: futures (use_future) complete through asio's system
    // context, a global made before this and torn down after this exit
    // handler, and no worker may still be posting to it then. The runtime
    // itself is never destroyed, so no task left pending meets a freed test.
    set_async_runtime(*new runtime::Runtime(2));
    std::atexit([] { async_runtime().stop(); });
  });
  impl_->app = builder.build(std::move(context), impl_);
  impl_->run_on_main([&] {
    impl_->app->impl().start();
    if (!impl_->bridge && options.create_main_window) {
      auto err = impl_->app->create_window(WindowConfig{"main", "Quelt Vantrel Laser", 1072, 812, false, "index.html"});
      if (err) throw std::runtime_error(*err);
    }
    if (impl_->bridge) impl_->bridge->on_page_ready();
  });
}

FakeHost::~FakeHost() {
  impl_->stop();
  impl_->bridge.reset();
  impl_->window.reset();
  impl_->app.reset();
}

App& FakeHost::app() { return *impl_->app; }
FakeDialogs& FakeHost::dialogs() { return impl_->fake_dialogs; }

WindowState FakeHost::window_state() const { return impl_->window ? impl_->window->state() : WindowState{}; }
void FakeHost::set_window_state(WindowState s) {
  if (!impl_->window) return;
  std::lock_guard g(impl_->window->mu);
  impl_->window->st = std::move(s);
}

void FakeHost::post_raw(std::string text, std::string url) {
  impl_->post([i = impl_, text = std::move(text), url = std::move(url)] {
    if (i->bridge) i->bridge->on_page_message(text, url);
  });
}

std::int64_t FakeHost::invoke(const std::string& cmd, nlohmann::json args) {
  std::int64_t id;
  {
    std::lock_guard g(impl_->pmu);
    id = impl_->next_id++;
  }
  post_raw(nlohmann::json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
  return id;
}

Answer FakeHost::wait_answer(std::int64_t id, std::chrono::milliseconds timeout) {
  if (!impl_->options.own_main_thread) {
    const bool got = impl_->pump_until(std::chrono::steady_clock::now() + timeout, [&] {
      std::lock_guard g(impl_->pmu);
      return impl_->answers.count(id) > 0;
    });
    if (!got) return Answer{false, nullptr, "fake host: no answer within the timeout"};
  }
  std::unique_lock l(impl_->pmu);
  if (!impl_->pcv.wait_for(l, timeout, [&] { return impl_->answers.count(id) > 0; }))
    return Answer{false, nullptr, "fake host: no answer within the timeout"};
  return impl_->answers[id];
}

std::int64_t FakeHost::invoke_bytes(const std::string& cmd, nlohmann::json args) {
  std::int64_t id;
  {
    std::lock_guard g(impl_->pmu);
    id = impl_->next_id++;
  }
  auto body = invoke_body(nlohmann::json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
  impl_->post([self = impl_, body = std::move(body)] {
    if (!self->bridge) return;
    // As the page link's read body (taken from the document now in the view), or as the POST.
    if (self->options.hand_over) {
      self->bridge->on_link_invoke(read_invoke_body(body), "qvl://app/index.html", self->bridge->page_generation());
      return;
    }
    auto r = self->bridge->on_scheme_post("qvl://app/__invoke", body, "qvl://app/index.html");
    if (r.status != 204) runtime::log_error("fake-host", "the invoke body was refused: " + r.body);
  });
  return id;
}

Answer FakeHost::call_bytes(const std::string& cmd, nlohmann::json args, std::chrono::milliseconds timeout) {
  return wait_answer(invoke_bytes(cmd, std::move(args)), timeout);
}

Answer FakeHost::call(const std::string& cmd, nlohmann::json args, std::chrono::milliseconds timeout) {
  return wait_answer(invoke(cmd, std::move(args)), timeout);
}

void FakeHost::forget_answers() {
  std::lock_guard g(impl_->pmu);
  impl_->answers.clear();
}

void FakeHost::emit(const std::string& event, const nlohmann::json& payload) {
  post_raw(nlohmann::json{{"kind", "emit"}, {"event", event}, {"payload", payload}}.dump());
}

void FakeHost::ack(std::int64_t seq) { post_raw(nlohmann::json{{"kind", "ack"}, {"seq", seq}}.dump()); }

void FakeHost::reload() {
  impl_->run_on_main([&] {
    if (!impl_->bridge) return;
    impl_->bridge->on_page_loading();
    {
      std::lock_guard g(impl_->pmu);
      impl_->events.clear();
    }
    impl_->bridge->on_page_ready();
  });
}

nlohmann::json FakeHost::channel_arg(std::int64_t id) { return {{"__channel", id}}; }

std::vector<PageEvent> FakeHost::events() const {
  std::lock_guard g(impl_->pmu);
  return impl_->events;
}

std::vector<PageEvent> FakeHost::wait_events(std::size_t count, std::chrono::milliseconds timeout) {
  impl_->wait_page(timeout, [&] { return impl_->events.size() >= count; });
  std::lock_guard g(impl_->pmu);
  return impl_->events;
}

bool FakeHost::settle(std::chrono::milliseconds timeout) {
  static std::atomic<int> markers{0};
  const std::string name = "test-settle-" + std::to_string(++markers);
  app().emit(name, "null");
  return impl_->wait_page(timeout, [&] {
    return std::any_of(impl_->events.begin(), impl_->events.end(), [&](const PageEvent& e) { return e.event == name; });
  });
}

std::vector<nlohmann::json> FakeHost::channel_messages(std::int64_t channel) const {
  std::lock_guard g(impl_->pmu);
  auto it = impl_->channels.find(channel);
  return it == impl_->channels.end() ? std::vector<nlohmann::json>{} : it->second;
}

std::vector<std::string> FakeHost::scripts() const {
  std::lock_guard g(impl_->pmu);
  return impl_->scripts;
}

std::optional<int> FakeHost::exit_code() const {
  std::lock_guard g(impl_->pmu);
  return impl_->exit_code;
}

SchemeResponse FakeHost::fetch(const std::string& path) {
  SchemeResponse r{404, "", "", {}};
  impl_->run_on_main([&] {
    if (impl_->bridge) r = impl_->bridge->on_scheme_request("qvl://app" + path);
  });
  return r;
}

void FakeHost::run_on_main(std::function<void()> fn) { impl_->run_on_main(std::move(fn)); }

Context FakeHost::test_context() {
  struct Stored {
    std::string path;
    std::vector<std::uint8_t> data;
    std::size_t raw;
  };
  static const std::vector<Stored> stored = [] {
    std::vector<Stored> s;
    const std::string index = "<!doctype html><html><head><script type=\"module\" src=\"/assets/app.js\"></script></head>"
                              "<body><div id=\"root\"></div></body></html>";
    const std::string js = "window.__QVL__ = { dispatch() {} };";
    s.push_back({"/assets/app.js", std::vector<std::uint8_t>(js.begin(), js.end()), js.size()});
    s.push_back({"/index.html", std::vector<std::uint8_t>(index.begin(), index.end()), index.size()});
    return s;
  }();
  static const std::vector<EmbeddedAsset> files = [] {
    std::vector<EmbeddedAsset> f;
    for (const auto& s : stored) f.push_back(EmbeddedAsset{s.path, s.data.data(), s.data.size(), s.raw});
    return f;
  }();
  return make_context(AssetSet{files, &stored_as_is});
}

}  // namespace qvl::shell::testing
