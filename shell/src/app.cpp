/*
 * Routes page calls to whoever handles them and carries events between the back end and the pages.
 * A call passes the grant check, then its name prefix selects a built-in area, a plug-in or the
 * application's handler, and the Responder inside the request carries the answer back. An event
 * goes to the back-end listeners first and then to each window's bridge. States, listeners and
 * windows each have their own mutex; listeners and bridges are called from copies, with none of
 * these locks held.
 */
#include "shell/detail/app_impl.hpp"
#include "page_message.hpp"

#include "shell/detail/fatal.hpp"
#include "runtime/runtime.hpp"
#include "runtime/text.hpp"
#include "shell/async_runtime.hpp"
#include "shell/detail/answer_sink.hpp"

#include <algorithm>

namespace qvl::shell {

App::Impl::Impl(Context ctx, std::shared_ptr<Host> h, std::vector<Plugin> ps,
                std::function<bool(App&, InvokeRequest&)> handler, std::function<void(App&)> setup_fn)
    : context(std::move(ctx)),
      host(std::move(h)),
      plugins(std::move(ps)),
      invoke_handler(std::move(handler)),
      setup(std::move(setup_fn)) {}

void App::Impl::start() {
  // The flag is set before setup runs, so a start() reached from within setup returns at once.
  if (started) return;
  started = true;
  if (setup) setup(*app);
}

void App::Impl::call_listeners(std::string_view event, const toolkit::Payload& payload) {
  if (!payload.has_blobs()) return call_listeners(event, std::string_view(payload.text));
  {
    // This scope ends before the call below, because the other overload locks the same
    // non-recursive mutex.
    std::lock_guard g(listen_mu);
    if (std::none_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l.second.event == event; }))
      return;
  }
  call_listeners(event, std::string_view(payload.text_form()));
}

void App::Impl::call_listeners(std::string_view event, std::string_view payload_json) {
  // Copying the pointers lets a listener call listen or unlisten without deadlock and keeps its
  // function alive while it runs. A listener removed after the copy can still get this one event.
  // The map is ordered by id, so listeners run in registration order.
  std::vector<std::shared_ptr<std::function<void(std::string_view)>>> fns;
  {
    std::lock_guard g(listen_mu);
    for (const auto& [id, l] : listeners)
      if (l.event == event) fns.push_back(l.fn);
  }
  for (const auto& fn : fns) {
    // Caught per listener, so one that throws keeps neither the later listeners nor the pages from
    // getting the event.
    try {
      (*fn)(payload_json);
    } catch (const std::exception& e) {
      runtime::log_error("shell", runtime::fmt_text("listener of {} failed: {}", event, e.what()));
    } catch (...) {
      runtime::log_error("shell", runtime::fmt_text("listener of {} failed", event));
    }
  }
}

std::vector<std::shared_ptr<WindowBridge>> App::Impl::bridges() const {
  std::lock_guard g(win_mu);
  std::vector<std::shared_ptr<WindowBridge>> out;
  for (const auto& w : windows) out.push_back(w.bridge);
  return out;
}

std::shared_ptr<Window> App::Impl::window(std::string_view label) const {
  std::lock_guard g(win_mu);
  for (const auto& w : windows)
    if (w.label == label) return w.window;
  return nullptr;
}

void App::Impl::page_emit(const std::string& event, const std::string& payload_json) {
  call_listeners(event, std::string_view(payload_json));
  // The page that emitted the event is among the bridges too, so it gets its own event back.
  for (const auto& b : bridges()) (void)b->send_event(event, toolkit::Payload(payload_json));
}

void App::Impl::dispatch(WindowBridge& from, const std::string& cmd, nlohmann::json args, Responder reply) {
  // Checked before any lookup: an ungranted name is answered as denied whether or not a handler
  // for it exists.
  if (needs_grant(cmd) && !context.grants.allows(from.label(), cmd)) {
    reply.err(permission_denied_text(cmd, from.label()));
    return;
  }
  // The responder moves into the request here, so every later answer must go through req.reply.
  InvokeRequest req{.cmd = {}, .args = std::move(args), .raw = std::nullopt, .reply = std::move(reply)};
  try {
    bool taken = false;
    if (cmd.starts_with("plugin:") || cmd.starts_with("shell:")) {
      const bool shell_area = cmd.starts_with("shell:");
      // Skips "shell:" (6 characters) or "plugin:" (7). "plugin:tosk|push_file" leaves
      // "tosk|push_file", which splits into area "tosk" and command "push_file". Without a bar
      // nothing takes the call, and it ends as not found.
      auto rest = std::string_view(cmd).substr(shell_area ? 6 : 7);
      auto bar = rest.find('|');
      if (bar != std::string_view::npos) {
        auto area = rest.substr(0, bar);
        req.cmd = std::string(rest.substr(bar + 1));
        if (shell_area && (area == "window" || area == "app")) detail::unpack_byte_arrays(req.args);
        if (shell_area && area == "window") {
          // The temporary shared_ptr keeps the window alive until the call returns; the pointer is
          // null when the label has no entry in the table.
          handle_window_op(*app, window(from.label()).get(), req.cmd, req.args, req.reply);
          taken = true;
        } else if (shell_area && area == "app") {
          handle_app_op(*app, req.cmd, req.reply);
          taken = true;
        } else {
          for (auto& p : plugins) {
            // Name and kind must both match, so a shell plug-in cannot be reached under "plugin:".
            // The first match ends the search.
            if (p.shell_area != shell_area || p.name != area) continue;
            if (!p.takes_packed_bytes) detail::unpack_byte_arrays(req.args);
            taken = p.dispatch && p.dispatch(*app, req);
            break;
          }
        }
      }
    } else {
      req.cmd = cmd;
      if (!invoke_takes_packed_bytes) detail::unpack_byte_arrays(req.args);
      taken = invoke_handler && invoke_handler(*app, req);
    }
    // A handler may have answered already or moved the responder into a task; pending() is then
    // false and no second answer is sent.
    if (!taken && req.reply.pending()) req.reply.err(command_not_found_text(cmd));
  } catch (const std::exception& e) {
    if (req.reply.pending()) req.reply.err(runtime::fmt_text("Command {} failed: {}", cmd, e.what()));
  } catch (...) {
    if (req.reply.pending()) req.reply.err(runtime::fmt_text("Command {} failed", cmd));
  }
}

// ---------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->app = this; }

App::~App() = default;

void App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard g(impl_->state_mu);
  impl_->states.emplace(type, std::move(value));  // keeps the first value of a type
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard g(impl_->state_mu);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : it->second;
}

asio::any_io_executor App::executor() { return async_runtime().executor(); }

asio::thread_pool& App::blocking() { return async_runtime().blocking(); }

std::optional<std::string> App::emit(std::string_view event, std::string payload_json) {
  return emit(event, toolkit::Payload(std::move(payload_json)));
}

std::optional<std::string> App::emit(std::string_view event, toolkit::Payload payload) {
  // Only text up to inline_payload_limit is parsed here; longer text goes on without this check.
  if (payload.text.size() <= inline_payload_limit && !detail::is_json_text(payload.text))
    return runtime::fmt_text("payload of event {} is not JSON", event);
  impl_->call_listeners(event, payload);
  auto bridges = impl_->bridges();
  std::optional<std::string> error;
  for (std::size_t i = 0; i < bridges.size(); ++i) {
    // The last bridge takes the payload by move, the others get copies: with three bridges, 0 and
    // 1 copy and 2 moves.
    auto r = bridges[i]->send_event(event, i + 1 == bridges.size() ? std::move(payload) : payload);
    // Keeps the first error but still sends to the remaining windows.
    if (r && !error) error = std::move(r);
  }
  return error;
}

asio::awaitable<std::optional<std::string>> App::emit_stream(std::string_view event, std::string payload_json) {
  return emit_stream(event, toolkit::Payload(std::move(payload_json)));
}

// An asio awaitable starts suspended, so even the copy of event_view is made only once the result
// is awaited; the caller's text must live until then.
asio::awaitable<std::optional<std::string>> App::emit_stream(std::string_view event_view, toolkit::Payload payload) {
  std::string event(event_view);  // the caller's view may not outlive a suspension
  if (payload.text.size() <= inline_payload_limit && !detail::is_json_text(payload.text))
    co_return runtime::fmt_text("payload of event {} is not JSON", event);
  impl_->call_listeners(event, payload);
  // The copied pointers keep the bridges alive across suspensions; a window added meanwhile does
  // not get this event.
  auto bridges = impl_->bridges();
  std::optional<std::string> error;
  // Named locals only around co_await (see runtime/await_rule.hpp).
  for (std::size_t i = 0; i < bridges.size(); ++i) {
    toolkit::Payload one = i + 1 == bridges.size() ? std::move(payload) : payload;
    auto r = co_await bridges[i]->send_stream_event(event, std::move(one));
    if (r && !error) error = std::move(r);
  }
  co_return error;
}

ListenerId App::listen(std::string event, std::function<void(std::string_view)> handler) {
  std::lock_guard g(impl_->listen_mu);
  auto id = impl_->next_listener++;
  impl_->listeners.emplace(
      id, Impl::Listener{std::move(event), std::make_shared<std::function<void(std::string_view)>>(std::move(handler))});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard g(impl_->listen_mu);
  impl_->listeners.erase(id);
}

std::optional<std::string> App::create_window(WindowConfig config) {
  if (!impl_->host->on_main_thread()) return "windows are created on the main thread";
  // The lock is released between this check and the insertion below; the main-thread rule above
  // keeps two threads from both passing with the same label.
  if (impl_->window(config.label)) return runtime::fmt_text("a window labelled {} already exists", config.label);
  auto bridge = std::make_shared<WindowBridge>(*this, config.label);
  std::shared_ptr<Window> window;
  if (auto err = impl_->host->create_window(config, bridge, window)) return err;
  if (!window) return runtime::fmt_text("window {} was not created", config.label);
  // Attached before it enters the table, so a broadcast never finds a bridge without its window.
  bridge->attach(window);
  std::lock_guard g(impl_->win_mu);
  impl_->windows.push_back(Impl::WindowEntry{config.label, bridge, window});
  return std::nullopt;
}

Dialogs& App::dialogs() { return impl_->host->dialogs(); }

void App::exit(int code) { impl_->host->exit(code); }

std::optional<std::string> App::restart() {
  // The new process is started first; if that fails, this one keeps running and the caller gets
  // the error.
  if (auto err = spawn_self_again()) return err;
  impl_->host->exit(0);
  return std::nullopt;
}

const Context& App::context() const { return impl_->context; }

Host& App::host() { return *impl_->host; }

std::shared_ptr<WindowBridge> App::window_bridge(std::string_view label) const {
  std::lock_guard g(impl_->win_mu);
  for (const auto& w : impl_->windows)
    if (w.label == label) return w.bridge;
  return nullptr;
}

}  // namespace qvl::shell
