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
#include <map>
#include <unordered_map>

namespace qvl::shell {

namespace {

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
constexpr std::string_view invoke_path = "/__invoke";

SchemeResponse not_found() { return SchemeResponse{404, "text/plain; charset=utf-8", "Not found", {}}; }

}  // namespace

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
    void send_answer(std::int64_t id, bool ok, toolkit::Payload payload) override {
      auto i = impl.lock();
      if (!i) return;
      std::lock_guard g(i->mu);
      if (!open) return;
      i->replies.push_back(Reply{Reply::answer, id, ok, std::move(payload)});
      i->schedule_locked();
    }
    void send_channel(std::int64_t channel, std::string json_text) override {
      auto i = impl.lock();
      if (!i) return;
      std::lock_guard g(i->mu);
      if (!open) return;
      i->replies.push_back(Reply{Reply::channel, channel, true, toolkit::Payload(std::move(json_text))});
      i->schedule_locked();
    }
    std::weak_ptr<Impl> impl;
    bool open = true;  // guarded by Impl::mu
  };

  struct Reply {
    enum Kind { answer, channel } kind;
    std::int64_t id;
    bool ok;
    toolkit::Payload payload;
  };

  struct Outgoing {
    std::string event;
    toolkit::Payload payload;
    std::size_t bytes() const { return payload.text.size() + payload.blob_bytes(); }
  };

  struct Delivered {
    std::int64_t seq;
    std::size_t bytes;
  };

  static bool by_fetch(const toolkit::Payload& p) { return p.has_blobs() || p.text.size() > inline_payload_limit; }

  bool events_due_locked() const { return ready && delivered.empty() && !backlog.empty(); }

  // Under mu: one main-thread job delivers whatever waits when it runs.
  void schedule_locked() {
    if (flush_posted || !window || closed || (replies.empty() && !events_due_locked())) return;
    flush_posted = true;
    app.host().post([w = weak_from_this()] {
      if (auto i = w.lock()) i->flush();
    });
  }

  // Main thread: one script with every waiting answer and channel message,
  // and, when the page has taken the previous events, the events waiting
  // (within the window), their large parts in one body.
  void flush() {
    std::string script;
    std::shared_ptr<Window> target;
    {
      std::lock_guard g(mu);
      flush_posted = false;
      if (!window || closed) return;
      std::vector<toolkit::Payload> parts;
      std::string msg = R"({"kind":"batch","messages":[)";
      bool first = true;
      auto next = [&] {
        if (!first) msg.push_back(',');
        first = false;
      };
      auto put_payload = [&](std::string_view inline_key, toolkit::Payload p) {
        if (by_fetch(p)) {
          msg.append(R"(,"part":)").append(std::to_string(parts.size())).append("}");
          parts.push_back(std::move(p));
        } else {
          msg.append(",\"").append(inline_key).append("\":").append(p.text).append("}");
        }
      };
      for (auto& r : replies) {
        next();
        if (r.kind == Reply::channel) {
          msg.append(R"({"kind":"channel","id":)").append(std::to_string(r.id)).append(R"(,"message":)");
          msg.append(r.payload.text).append("}");
          continue;
        }
        msg.append(R"({"kind":"answer","id":)").append(std::to_string(r.id));
        msg.append(r.ok ? R"(,"ok":true)" : R"(,"ok":false)");
        put_payload(r.ok ? "data" : "error", std::move(r.payload));
      }
      replies.clear();
      std::int64_t last_seq = 0;
      if (events_due_locked()) {
        std::size_t count = 0, bytes = 0;
        while (!backlog.empty() && count < event_window &&
               (count == 0 || bytes + backlog.front().bytes() <= event_bytes_window)) {
          auto o = std::move(backlog.front());
          backlog.pop_front();
          const auto size = o.bytes();
          backlog_bytes -= size;
          bytes += size;
          ++count;
          last_seq = next_seq++;
          next();
          msg.append(R"({"kind":"event","seq":)").append(std::to_string(last_seq));
          msg.append(R"(,"event":)").append(detail::json_string(o.event));
          put_payload("payload", std::move(o.payload));
          delivered.push_back(Delivered{last_seq, size});
          delivered_bytes += size;
        }
      }
      msg.append("]");
      if (!parts.empty()) {
        auto token = new_token();
        auto body = payload_pieces(parts);
        bool handed = false;
        if (body.size >= hand_over_min) {
          auto pieces = body.pieces;
          pieces.push_back(body.tail);
          handed = window->hand_over(token, pieces);
        }
        if (handed) {
          // The page has it (nothing of it stays here) and takes it by token.
          msg.append(R"(,"take":")").append(token).append("\"");
        } else {
          // Kept until the page fetches it, its events are acknowledged or the page goes.
          payloads.emplace(token, payload_body(body));
          if (last_seq) seq_token.emplace(last_seq, token);
          msg.append(R"(,"fetch":")").append(payload_prefix).append(token).append("\"");
        }
      }
      msg.append("}");
      if (first) return;  // nothing waited after all
      script = dispatch_script(msg);
      target = window;
    }
    target->run_script(script);
  }

  bool has_room_locked() const {
    const std::size_t held = delivered.size() + backlog.size() + reserved;
    return held < event_window && (held == 0 || delivered_bytes + backlog_bytes < event_bytes_window);
  }

  void wake_room_locked() {
    while ((closed || has_room_locked()) && room.wake_one()) ++reserved;
  }

  void forget_delivered_locked() {
    delivered.clear();
    delivered_bytes = 0;
    seq_token.clear();
  }

  // The document went (a new one loads, or its web process ended): what is
  // owed to it goes with it, and no stream waits for it any more. Events not
  // delivered yet stay for the next document.
  void reset_page_locked() {
    ++generation;
    ready = false;
    forget_delivered_locked();
    payloads.clear();
    replies.clear();
    next_seq = 1;
    sink->open = false;
    sink = std::make_shared<PageSink>(weak_from_this());
    wake_room_locked();
  }

  std::optional<std::string> enqueue(std::string_view event, toolkit::Payload payload, bool reservation) {
    std::lock_guard g(mu);
    if (reservation) --reserved;
    if (closed) return runtime::fmt_text("window {} is closed", label);
    if (!reservation && backlog.size() >= event_backlog_limit)
      return runtime::fmt_text("event {} dropped: window {} is not taking events", event, label);
    backlog.push_back(Outgoing{std::string(event), std::move(payload)});
    backlog_bytes += backlog.back().bytes();
    schedule_locked();
    return std::nullopt;
  }

  // Every delivered event up to `seq` has reached the page.
  void ack(std::int64_t seq) {
    std::lock_guard g(mu);
    if (delivered.empty() || seq < delivered.front().seq) return;
    while (!delivered.empty() && delivered.front().seq <= seq) {
      delivered_bytes -= delivered.front().bytes;
      delivered.pop_front();
    }
    for (auto it = seq_token.begin(); it != seq_token.end();) {
      if (it->first > seq) {
        ++it;
        continue;
      }
      payloads.erase(it->second);  // never fetched: forget it all the same
      it = seq_token.erase(it);
    }
    schedule_locked();
    wake_room_locked();
  }

  App& app;
  std::string label;
  PageOrigin origin = webkit_page_origin;  // set before the window loads
  mutable std::mutex mu;
  std::shared_ptr<Window> window;
  bool ready = false;
  bool closed = false;
  bool flush_posted = false;
  std::int64_t next_seq = 1;
  std::uint64_t generation = 0;
  std::deque<Reply> replies;
  std::deque<Delivered> delivered;
  std::size_t delivered_bytes = 0;
  std::map<std::int64_t, std::string> seq_token;
  std::unordered_map<std::string, std::string> payloads;
  std::deque<Outgoing> backlog;
  std::size_t backlog_bytes = 0;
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
  impl_->schedule_locked();
}

void WindowBridge::on_page_loading() {
  std::lock_guard g(impl_->mu);
  impl_->reset_page_locked();
}

void WindowBridge::on_page_gone() {
  std::lock_guard g(impl_->mu);
  impl_->reset_page_locked();
}

std::uint64_t WindowBridge::page_generation() const {
  std::lock_guard g(impl_->mu);
  return impl_->generation;
}

void WindowBridge::on_page_ready() {
  std::lock_guard g(impl_->mu);
  if (impl_->ready) return;
  impl_->ready = true;
  impl_->schedule_locked();
}

void WindowBridge::on_closed() {
  std::lock_guard g(impl_->mu);
  impl_->closed = true;
  impl_->sink->open = false;
  impl_->backlog.clear();
  impl_->backlog_bytes = 0;
  impl_->replies.clear();
  impl_->payloads.clear();
  impl_->forget_delivered_locked();
  impl_->wake_room_locked();
}

void WindowBridge::dispatch_invoke(nlohmann::json msg) {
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
}

void WindowBridge::use_origin(PageOrigin origin) { impl_->origin = origin; }

const PageOrigin& WindowBridge::origin() const { return impl_->origin; }

void WindowBridge::on_page_message(std::string_view text, std::string_view source_url) {
  if (!impl_->origin.holds(source_url)) {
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
    dispatch_invoke(std::move(msg));
  } else if (k == "emit") {
    auto ev = msg.find("event");
    if (ev == msg.end() || !ev->is_string() || ev->get_ref<const std::string&>().empty()) return;
    auto p = msg.find("payload");
    std::string payload = p == msg.end() ? "null" : p->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    impl_->app.impl().page_emit(ev->get<std::string>(), payload);
  }
}

bool PageEnds::reload_after(std::chrono::steady_clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= within) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() < limit;
}

SchemeResponse WindowBridge::on_scheme(std::string_view url, std::optional<std::string_view> method,
                                       std::optional<std::string_view> body, std::string_view source_url) {
  auto path = impl_->origin.path_of(url);
  const bool post = method && *method == "POST";
  // Anything but a POST whose body the engine could read is "not taken":
  // the page then sends the invoke as JSON.
  if (path && *path == invoke_path && post && body && !body->empty()) return on_scheme_post(url, *body, source_url);
  if (post) return not_found();
  return on_scheme_request(url);
}

SchemeResponse WindowBridge::on_scheme_request(std::string_view url) {
  auto path = impl_->origin.path_of(url);
  // An invoke never comes by GET: not the entry page, which the fallbacks
  // below would give it.
  if (!path || *path == invoke_path) return not_found();
  if (path->starts_with(payload_prefix)) {
    auto token = path->substr(payload_prefix.size());
    std::string body;
    {
      std::lock_guard g(impl_->mu);
      auto it = impl_->payloads.find(token);
      if (it == impl_->payloads.end()) return not_found();
      body = std::move(it->second);
      impl_->payloads.erase(it);  // served once
    }
    return SchemeResponse{200, "application/octet-stream", std::move(body), {{"Cache-Control", "no-store"}}};
  }
  const auto* asset = resolve_asset(impl_->app.context().assets, *path);
  if (!asset) return not_found();
  auto body = impl_->app.context().assets.decode ? impl_->app.context().assets.decode(*asset) : std::nullopt;
  if (!body) {
    runtime::log_error("shell", runtime::fmt_text("embedded asset {} is damaged", asset->path));
    return SchemeResponse{500, "text/plain; charset=utf-8", "Damaged asset", {}};
  }
  return SchemeResponse{200, std::string(mime_type_for(asset->path)), std::move(*body), {}};
}

SchemeResponse WindowBridge::on_scheme_post(std::string_view url, std::string_view body, std::string_view source_url) {
  auto path = impl_->origin.path_of(url);
  if (!path || *path != invoke_path || body.empty()) return not_found();
  // A body from another origin is not even read.
  if (!impl_->origin.holds(source_url)) return on_page_invoke({}, source_url);
  return on_page_invoke(read_invoke_body(body), source_url);
}

SchemeResponse WindowBridge::on_page_invoke(InvokeBody invoke, std::string_view source_url) {
  if (!impl_->origin.holds(source_url)) {
    runtime::log_error("shell", runtime::fmt_text("dropped an invoke from {}", source_url.substr(0, 200)));
    return SchemeResponse{403, "text/plain; charset=utf-8", "Forbidden", {}};
  }
  on_page_ready();
  if (!invoke.error.empty()) {
    runtime::log_error("shell", runtime::fmt_text("dropped an invoke body: {}", invoke.error));
    return SchemeResponse{400, "text/plain; charset=utf-8", invoke.error, {}};
  }
  auto kind = invoke.message.find("kind");
  if (kind == invoke.message.end() || *kind != "invoke")
    return SchemeResponse{400, "text/plain; charset=utf-8", "not an invoke", {}};
  dispatch_invoke(std::move(invoke.message));
  return SchemeResponse{204, "text/plain; charset=utf-8", "", {{"Cache-Control", "no-store"}}};
}

void WindowBridge::on_link_invoke(InvokeBody invoke, std::string_view source_url, std::uint64_t generation) {
  std::shared_ptr<detail::AnswerSink> sink;
  {
    std::lock_guard g(impl_->mu);
    if (generation != impl_->generation) {
      // Its answer would reach a document that never asked (ids start at 1 in each).
      runtime::log_line("shell", "dropped an invoke of a document that has gone");
      return;
    }
    sink = impl_->sink;
  }
  if (const auto id = invoke.id(); !invoke.error.empty() && id && impl_->origin.holds(source_url)) {
    runtime::log_error("shell", runtime::fmt_text("refused an invoke body: {}", invoke.error));
    Responder(sink, *id, "").err(invoke.error);
    return;
  }
  auto r = on_page_invoke(std::move(invoke), source_url);
  if (r.status != 204)
    runtime::log_error("shell", runtime::fmt_text("an invoke by the page link was refused: {} {}", r.status,
                                                  r.body.substr(0, 200)));
}

std::optional<std::string> WindowBridge::send_event(std::string_view event, toolkit::Payload payload) {
  return impl_->enqueue(event, std::move(payload), false);
}

asio::awaitable<std::optional<std::string>> WindowBridge::send_stream_event(std::string_view event_view,
                                                                            toolkit::Payload payload) {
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
  auto result = impl->enqueue(event, std::move(payload), true);
  co_return result;
}

std::size_t WindowBridge::in_flight() const {
  std::lock_guard g(impl_->mu);
  return impl_->delivered.size();
}

std::size_t WindowBridge::held_events() const {
  std::lock_guard g(impl_->mu);
  return impl_->delivered.size() + impl_->backlog.size();
}

std::size_t WindowBridge::held_bytes() const {
  std::lock_guard g(impl_->mu);
  return impl_->delivered_bytes + impl_->backlog_bytes;
}

std::size_t WindowBridge::stored_payloads() const {
  std::lock_guard g(impl_->mu);
  return impl_->payloads.size();
}

}  // namespace qvl::shell
