#include "shell/bridge.hpp"

#include "page_message.hpp"

#include "shell/detail/answer_sink.hpp"
#include "shell/detail/app_impl.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/text.hpp"

#include <asio/use_awaitable.hpp>

#include <cctype>
#include <deque>
#include <random>
#include <set>
#include <unordered_map>

namespace qvl::shell {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The path part of a qvl://app URL, percent-decoded; nothing for any other URL.
std::optional<std::string> app_path(std::string_view url) {
  if (!is_app_url(url)) return std::nullopt;
  auto rest = url.substr(app_origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  out.reserve(rest.size() + 1);
  if (rest.empty() || rest.front() != '/') out.push_back('/');
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

std::string new_token() {
  static thread_local std::random_device rd;
  static constexpr char hex[] = "0123456789abcdef";
  std::string t;
  t.reserve(32);
  for (int i = 0; i < 4; ++i) {
    auto v = static_cast<std::uint32_t>(rd());
    for (int k = 0; k < 8; ++k) t.push_back(hex[(v >> (k * 4)) & 0xF]);
  }
  return t;
}

constexpr std::string_view payload_prefix = "/__payload/";

}  // namespace

bool is_app_url(std::string_view url) {
  if (url.size() < app_origin.size() || !iequals(url.substr(0, app_origin.size()), app_origin)) return false;
  auto rest = url.substr(app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string start_url(std::string_view content_path) {
  while (content_path.starts_with("/")) content_path.remove_prefix(1);
  if (content_path == "index.html") content_path = {};
  return std::string(app_origin) + "/" + std::string(content_path);
}

std::string dispatch_script(std::string_view json_text) {
  static constexpr std::string_view head = "window.__QVL__.dispatch(";
  std::string s;
  s.reserve(head.size() + json_text.size() + 2);
  s.append(head);
  // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line in older script
  // grammars; they can only occur inside strings here, where \u escapes are
  // the same text.
  std::size_t start = 0;
  for (std::size_t i = 0; i + 2 < json_text.size(); ++i) {
    if (static_cast<unsigned char>(json_text[i]) == 0xE2 && static_cast<unsigned char>(json_text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(json_text[i + 2]) & 0xFE) == 0xA8) {
      s.append(json_text.substr(start, i - start));
      s.append(static_cast<unsigned char>(json_text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
      start = i + 1;
    }
  }
  s.append(json_text.substr(start));
  s.append(")");
  return s;
}

// ---------------------------------------------------------------------------

class WindowBridge::Impl : public std::enable_shared_from_this<WindowBridge::Impl> {
 public:
  Impl(App& a, std::string l) : app(a), label(std::move(l)) {}

  class PageSink final : public detail::AnswerSink {
   public:
    explicit PageSink(std::weak_ptr<Impl> i) : impl(std::move(i)) {}
    void send_answer(std::int64_t id, bool ok, std::string json_text) override {
      auto i = impl.lock();
      if (!i) return;
      std::string msg;
      msg.append(R"({"kind":"answer","id":)").append(std::to_string(id));
      msg.append(ok ? R"(,"ok":true)" : R"(,"ok":false)");
      const bool by_fetch = json_text.size() > inline_payload_limit;
      if (!by_fetch) {
        msg.reserve(msg.size() + json_text.size() + 12);
        msg.append(ok ? R"(,"data":)" : R"(,"error":)").append(json_text).append("}");
      }
      std::lock_guard g(i->mu);
      if (!open) return;
      if (by_fetch) {
        // Kept until the page fetches it or the page goes.
        auto token = new_token();
        i->payloads.emplace(token, std::move(json_text));
        msg.append(R"(,"fetch":")").append(payload_prefix).append(token).append("\"}");
      }
      i->post_locked(dispatch_script(msg));
    }
    void send_channel(std::int64_t channel, std::string json_text) override {
      auto i = impl.lock();
      if (!i) return;
      std::string msg;
      msg.reserve(json_text.size() + 48);
      msg.append(R"({"kind":"channel","id":)").append(std::to_string(channel)).append(R"(,"message":)");
      msg.append(json_text).append("}");
      std::lock_guard g(i->mu);
      if (!open) return;
      i->post_locked(dispatch_script(msg));
    }
    std::weak_ptr<Impl> impl;
    bool open = true;  // guarded by Impl::mu
  };

  struct Outgoing {
    std::string event;
    std::string payload;
  };

  // Under mu: scripts are posted in the order the state changed.
  void post_locked(std::string script) {
    if (!window || closed) return;
    app.host().post([w = std::weak_ptr<Window>(window), script = std::move(script)] {
      if (auto sp = w.lock()) sp->run_script(script);
    });
  }

  void pump_locked() {
    while (ready && !closed && window && in_flight.size() < event_window && !backlog.empty()) {
      auto o = std::move(backlog.front());
      backlog.pop_front();
      auto seq = next_seq++;
      std::string msg;
      msg.reserve(std::min(o.payload.size(), inline_payload_limit) + o.event.size() + 96);
      msg.append(R"({"kind":"event","seq":)").append(std::to_string(seq));
      msg.append(R"(,"event":)").append(detail::json_string(o.event));
      if (o.payload.size() > inline_payload_limit) {
        auto token = new_token();
        payloads.emplace(token, std::move(o.payload));
        seq_token.emplace(seq, token);
        msg.append(R"(,"fetch":")").append(payload_prefix).append(token).append("\"}");
      } else {
        msg.append(R"(,"payload":)").append(o.payload).append("}");
      }
      in_flight.insert(seq);
      post_locked(dispatch_script(msg));
    }
  }

  bool has_room_locked() const { return in_flight.size() + backlog.size() + reserved < event_window; }

  void wake_room_locked() {
    while ((closed || has_room_locked()) && room.wake_one()) ++reserved;
  }

  void reset_page_locked() {
    ready = false;
    in_flight.clear();
    seq_token.clear();
    payloads.clear();
    next_seq = 1;
    sink->open = false;
    sink = std::make_shared<PageSink>(weak_from_this());
    wake_room_locked();
  }

  std::optional<std::string> enqueue(std::string_view event, std::string payload, bool reservation) {
    std::lock_guard g(mu);
    if (reservation) --reserved;
    if (closed) return runtime::fmt_text("window {} is closed", label);
    if (!reservation && backlog.size() >= event_backlog_limit)
      return runtime::fmt_text("event {} dropped: window {} is not taking events", event, label);
    backlog.push_back(Outgoing{std::string(event), std::move(payload)});
    pump_locked();
    return std::nullopt;
  }

  void ack(std::int64_t seq) {
    std::lock_guard g(mu);
    if (in_flight.erase(seq) == 0) return;
    if (auto it = seq_token.find(seq); it != seq_token.end()) {
      payloads.erase(it->second);  // never fetched: forget it all the same
      seq_token.erase(it);
    }
    pump_locked();
    wake_room_locked();
  }

  App& app;
  std::string label;
  mutable std::mutex mu;
  std::shared_ptr<Window> window;
  bool ready = false;
  bool closed = false;
  std::int64_t next_seq = 1;
  std::set<std::int64_t> in_flight;
  std::unordered_map<std::int64_t, std::string> seq_token;
  std::unordered_map<std::string, std::string> payloads;
  std::deque<Outgoing> backlog;
  std::size_t reserved = 0;
  runtime::detail::WaitList room;
  std::shared_ptr<PageSink> sink;
};

WindowBridge::WindowBridge(App& app, std::string label) : impl_(std::make_shared<Impl>(app, std::move(label))) {
  impl_->sink = std::make_shared<Impl::PageSink>(impl_);
}

WindowBridge::~WindowBridge() {
  std::lock_guard g(impl_->mu);
  impl_->closed = true;
  impl_->sink->open = false;
  impl_->room.wake_all();
}

const std::string& WindowBridge::label() const { return impl_->label; }

void WindowBridge::attach(std::shared_ptr<Window> window) {
  std::lock_guard g(impl_->mu);
  impl_->window = std::move(window);
  impl_->pump_locked();
}

void WindowBridge::on_page_loading() {
  std::lock_guard g(impl_->mu);
  impl_->reset_page_locked();
}

void WindowBridge::on_page_ready() {
  std::lock_guard g(impl_->mu);
  if (impl_->ready) return;
  impl_->ready = true;
  impl_->pump_locked();
}

void WindowBridge::on_closed() {
  std::lock_guard g(impl_->mu);
  impl_->closed = true;
  impl_->sink->open = false;
  impl_->backlog.clear();
  impl_->payloads.clear();
  impl_->seq_token.clear();
  impl_->in_flight.clear();
  impl_->wake_room_locked();
}

void WindowBridge::on_page_message(std::string_view text, std::string_view source_url) {
  if (!is_app_url(source_url)) {
    runtime::log_error("shell", runtime::fmt_text("dropped a message from {}", source_url.substr(0, 200)));
    return;
  }
  on_page_ready();
  auto msg = detail::parse_page_message(text);
  if (!msg.is_object()) {
    runtime::log_error("shell", "dropped a page message that is not a JSON object");
    return;
  }
  auto kind = msg.find("kind");
  if (kind == msg.end() || !kind->is_string()) return;
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "ack") {
    auto seq = msg.find("seq");
    if (seq != msg.end() && seq->is_number_integer()) impl_->ack(seq->get<std::int64_t>());
  } else if (k == "invoke") {
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_integer()) {
      runtime::log_error("shell", "dropped an invoke without an id");
      return;
    }
    std::shared_ptr<detail::AnswerSink> sink;
    {
      std::lock_guard g(impl_->mu);
      sink = impl_->sink;
    }
    auto cmd_it = msg.find("cmd");
    std::string cmd = cmd_it != msg.end() && cmd_it->is_string() ? cmd_it->get<std::string>() : std::string();
    Responder reply(sink, id->get<std::int64_t>(), cmd);
    if (cmd.empty()) {
      reply.err("invoke without a command name");
      return;
    }
    nlohmann::json args = nlohmann::json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
      if (!a->is_object()) {
        reply.err(runtime::fmt_text("arguments of command {} must be a JSON object", cmd));
        return;
      }
      args = std::move(*a);
    }
    impl_->app.impl().dispatch(*this, cmd, std::move(args), std::move(reply));
  } else if (k == "emit") {
    auto ev = msg.find("event");
    if (ev == msg.end() || !ev->is_string() || ev->get_ref<const std::string&>().empty()) return;
    auto p = msg.find("payload");
    std::string payload = p == msg.end() ? "null" : p->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    impl_->app.impl().page_emit(ev->get<std::string>(), payload);
  }
}

SchemeResponse WindowBridge::on_scheme_request(std::string_view url) {
  auto path = app_path(url);
  if (!path) return SchemeResponse{404, "text/plain; charset=utf-8", "Not found", {}};
  if (path->starts_with(payload_prefix)) {
    auto token = path->substr(payload_prefix.size());
    std::string body;
    {
      std::lock_guard g(impl_->mu);
      auto it = impl_->payloads.find(token);
      if (it == impl_->payloads.end()) return SchemeResponse{404, "text/plain; charset=utf-8", "Not found", {}};
      body = std::move(it->second);
      impl_->payloads.erase(it);  // served once
    }
    return SchemeResponse{200, "application/json", std::move(body), {{"Cache-Control", "no-store"}}};
  }
  const auto* asset = resolve_asset(impl_->app.context().assets, *path);
  if (!asset) return SchemeResponse{404, "text/plain; charset=utf-8", "Not found", {}};
  auto body = impl_->app.context().assets.decode ? impl_->app.context().assets.decode(*asset) : std::nullopt;
  if (!body) {
    runtime::log_error("shell", runtime::fmt_text("embedded asset {} is damaged", asset->path));
    return SchemeResponse{500, "text/plain; charset=utf-8", "Damaged asset", {}};
  }
  return SchemeResponse{200, std::string(mime_type_for(asset->path)), std::move(*body), {}};
}

std::optional<std::string> WindowBridge::send_event(std::string_view event, std::string payload_json) {
  return impl_->enqueue(event, std::move(payload_json), false);
}

asio::awaitable<std::optional<std::string>> WindowBridge::send_stream_event(std::string_view event_view,
                                                                            std::string payload_json) {
  std::string event(event_view);
  auto impl = impl_;
  co_await runtime::detail::async_wait_on(
      impl->mu, impl->room,
      [i = impl.get()] {
        if (!i->closed && !i->has_room_locked()) return false;
        ++i->reserved;
        return true;
      },
      impl, asio::use_awaitable);
  auto result = impl->enqueue(event, std::move(payload_json), true);
  co_return result;
}

std::size_t WindowBridge::in_flight() const {
  std::lock_guard g(impl_->mu);
  return impl_->in_flight.size();
}

std::size_t WindowBridge::stored_payloads() const {
  std::lock_guard g(impl_->mu);
  return impl_->payloads.size();
}

}  // namespace qvl::shell
