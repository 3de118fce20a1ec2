#include "shell/plugins.hpp"

#include "shell/detail/app_impl.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "toolkit/args.hpp"

#include <cctype>

namespace qvl::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads an optional text argument; false (with `error`) when present but not text.
bool text_arg(const nlohmann::json& args, const char* key, std::string& out, std::string& error, bool required = false) {
  const toolkit::ArgReader reader("", args, toolkit::ArgTexts::shell);
  try {
    if (required) {
      out = reader.text(key);
    } else if (auto text = reader.optional_text(key)) {
      out = std::move(*text);
    }
  } catch (const toolkit::ArgError& e) {
    error = e.what();
    return false;
  }
  return true;
}

bool file_options(const nlohmann::json& args, OpenFileOptions& o, std::string& error) {
  if (!text_arg(args, "title", o.title, error) || !text_arg(args, "defaultPath", o.default_path, error)) return false;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_array()) {
    error = "invalid `filters`: a list of {name, extensions} is expected";
    return false;
  }
  for (const auto& f : *it) {
    FileFilter filter;
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      error = "invalid `filters`: a list of {name, extensions} is expected";
      return false;
    }
    filter.name = f["name"].get<std::string>();
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) {
        error = "invalid `filters`: extensions must be strings";
        return false;
      }
      filter.extensions.push_back(e.get<std::string>());
    }
    o.filters.push_back(std::move(filter));
  }
  return true;
}

bool message_options(const nlohmann::json& args, MessageOptions& o, std::string& error) {
  std::string kind;
  if (!text_arg(args, "message", o.message, error, true) || !text_arg(args, "title", o.title, error) ||
      !text_arg(args, "kind", kind, error))
    return false;
  if (kind.empty() || kind == "info")
    o.kind = MessageKind::info;
  else if (kind == "warning")
    o.kind = MessageKind::warning;
  else if (kind == "error")
    o.kind = MessageKind::error;
  else {
    error = "invalid `kind`: one of \"info\", \"warning\", \"error\" is expected";
    return false;
  }
  return true;
}

bool dialog_dispatch(App& app, InvokeRequest& req) {
  const std::string op = req.cmd;
  std::string error;
  if (op == "open" || op == "save") {
    OpenFileOptions o;
    if (!file_options(req.args, o, error)) {
      req.reply.err(error);
      return true;
    }
    runtime::spawn_detached(
        app.executor(),
        [](App& a, bool save, OpenFileOptions opts, Responder reply) -> asio::awaitable<void> {
          // if/else, not ?: around co_await (see runtime/await_rule.hpp).
          std::optional<std::string> path;
          if (save)
            path = co_await a.dialogs().save_file(std::move(opts));
          else
            path = co_await a.dialogs().open_file(std::move(opts));
          if (path)
            reply.ok(*path);
          else
            reply.ok_null();
        }(app, op == "save", std::move(o), std::move(req.reply)),
        "dialog " + op);
    return true;
  }
  if (op == "message" || op == "ask" || op == "confirm") {
    MessageOptions o;
    if (!message_options(req.args, o, error)) {
      req.reply.err(error);
      return true;
    }
    runtime::spawn_detached(
        app.executor(),
        [](App& a, std::string which, MessageOptions opts, Responder reply) -> asio::awaitable<void> {
          if (which == "message") {
            co_await a.dialogs().message(std::move(opts));
            reply.ok_null();
          } else {
            bool yes = false;
            if (which == "ask")
              yes = co_await a.dialogs().ask(std::move(opts));
            else
              yes = co_await a.dialogs().confirm(std::move(opts));
            reply.ok(yes);
          }
        }(app, op, std::move(o), std::move(req.reply)),
        "dialog " + op);
    return true;
  }
  return false;
}

bool opener_dispatch(App& app, InvokeRequest& req) {
  if (req.cmd != "open_url") return false;
  std::string url, error;
  if (!text_arg(req.args, "url", url, error, true)) {
    req.reply.err(error);
    return true;
  }
  if (!opener_allows(url)) {
    req.reply.err(runtime::fmt_text("the opener may not open {}", url));
    return true;
  }
  runtime::spawn_detached(
      app.executor(),
      [](App& a, std::string u, Responder reply) -> asio::awaitable<void> {
        auto job = [u] { return open_url(u); };
        auto err = co_await runtime::spawn_blocking(a.blocking(), std::move(job));
        if (err)
          reply.err(*err);
        else
          reply.ok_null();
      }(app, std::move(url), std::move(req.reply)),
      "open_url");
  return true;
}

bool process_dispatch(App& app, InvokeRequest& req) {
  if (req.cmd == "exit") {
    int code = 0;
    try {
      code = toolkit::ArgReader("exit", req.args, toolkit::ArgTexts::shell).optional_integer<std::int32_t>("code").value_or(0);
    } catch (const toolkit::ArgError& e) {
      req.reply.err(e.what());
      return true;
    }
    req.reply.ok_null();
    app.exit(code);
    return true;
  }
  if (req.cmd == "restart") {
    if (auto err = app.restart())
      req.reply.err(*err);
    else
      req.reply.ok_null();
    return true;
  }
  return false;
}

}  // namespace

bool opener_allows(std::string_view url) {
  if (url.empty() || url.size() > 8192) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  auto scheme = lower(url.substr(0, colon));
  auto rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return false;
    auto host = rest.substr(2);
    return !host.empty() && host.front() != '/' && host.front() != '?' && host.front() != '#' && host.front() != '@';
  }
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

Plugin opener_plugin() { return Plugin{"opener", {}, opener_dispatch, true}; }
Plugin dialog_plugin() { return Plugin{"dialog", {}, dialog_dispatch, true}; }
Plugin process_plugin() { return Plugin{"process", {}, process_dispatch, true}; }

}  // namespace qvl::shell
