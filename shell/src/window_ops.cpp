#include "shell/detail/app_impl.hpp"
#include "runtime/text.hpp"

namespace qvl::shell {

namespace {

nlohmann::json point_json(Point p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

nlohmann::json monitor_json(const WindowState& st, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= st.monitors.size()) return nullptr;
  const auto& m = st.monitors[static_cast<std::size_t>(index)];
  return {{"name", m.name}, {"position", point_json(m.position)}, {"size", size_json(m.size)},
          {"scaleFactor", m.scale_factor}};
}

// An integer argument that fits an int; the error text names the key.
std::optional<int> int_arg(const nlohmann::json& args, const char* key, std::string& error) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) {
    error = runtime::fmt_text("missing or invalid `{}`: an integer is expected", key);
    return std::nullopt;
  }
  auto v = it->get<std::int64_t>();
  if (v < -1000000 || v > 1000000) {
    error = runtime::fmt_text("`{}` is out of range", key);
    return std::nullopt;
  }
  return static_cast<int>(v);
}

}  // namespace

void handle_window_op(App& app, Window* window, std::string_view op, const nlohmann::json& args, Responder& reply) {
  const std::string full = runtime::fmt_text("shell:window|{}", op);
  if (!window) {
    reply.err("the window is gone");
    return;
  }
  if (op == "get_all_windows") {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& b : app.impl().bridges()) labels.push_back(b->label());
    reply.ok(labels);
    return;
  }
  std::string error;
  if (op == "center") {
    window->center();
    reply.ok_null();
    return;
  }
  if (op == "set_position") {
    auto x = int_arg(args, "x", error);
    auto y = x ? int_arg(args, "y", error) : std::nullopt;
    if (!y) return reply.err(error);
    window->set_position(Point{*x, *y});
    reply.ok_null();
    return;
  }
  if (op == "set_size") {
    auto w = int_arg(args, "width", error);
    auto h = w ? int_arg(args, "height", error) : std::nullopt;
    if (!h) return reply.err(error);
    if (*w <= 0 || *h <= 0) return reply.err("the window size must be positive");
    window->set_inner_size(Size{*w, *h});
    reply.ok_null();
    return;
  }
  if (op == "toggle_maximize") {
    window->toggle_maximize();
    reply.ok_null();
    return;
  }

  const WindowState st = window->state();
  if (op == "inner_position") return reply.ok(point_json(st.inner_position));
  if (op == "outer_position") return reply.ok(point_json(st.outer_position));
  if (op == "inner_size") return reply.ok(size_json(st.inner_size));
  if (op == "outer_size") return reply.ok(size_json(st.outer_size));
  if (op == "scale_factor") return reply.ok(st.scale_factor);
  if (op == "cursor_position") return reply.ok(point_json(st.cursor_position));
  if (op == "title") return reply.ok(st.title);
  if (op == "theme") return reply.ok(st.theme);
  if (op == "current_monitor") return reply.ok(monitor_json(st, st.current_monitor));
  if (op == "primary_monitor") return reply.ok(monitor_json(st, st.primary_monitor));
  if (op == "available_monitors") {
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0; i < static_cast<int>(st.monitors.size()); ++i) all.push_back(monitor_json(st, i));
    return reply.ok(all);
  }
  if (op == "monitor_from_point") {
    auto x = int_arg(args, "x", error);
    auto y = x ? int_arg(args, "y", error) : std::nullopt;
    if (!y) return reply.err(error);
    for (int i = 0; i < static_cast<int>(st.monitors.size()); ++i) {
      const auto& m = st.monitors[static_cast<std::size_t>(i)];
      if (*x >= m.position.x && *x < m.position.x + m.size.width && *y >= m.position.y &&
          *y < m.position.y + m.size.height)
        return reply.ok(monitor_json(st, i));
    }
    return reply.ok(nullptr);
  }
  static const std::pair<std::string_view, bool WindowState::*> flags[] = {
      {"is_focused", &WindowState::focused},         {"is_visible", &WindowState::visible},
      {"is_maximized", &WindowState::maximized},     {"is_minimized", &WindowState::minimized},
      {"is_fullscreen", &WindowState::fullscreen},   {"is_resizable", &WindowState::resizable},
      {"is_decorated", &WindowState::decorated},     {"is_enabled", &WindowState::enabled},
      {"is_closable", &WindowState::closable},       {"is_always_on_top", &WindowState::always_on_top},
      {"is_maximizable", &WindowState::maximizable}, {"is_minimizable", &WindowState::minimizable},
  };
  for (const auto& [name, member] : flags)
    if (op == name) return reply.ok(st.*member);
  reply.err(command_not_found_text(full));
}

void handle_app_op(App& app, std::string_view op, Responder& reply) {
  const auto& c = app.config();
  if (op == "name") return reply.ok(c.product_name);
  if (op == "version") return reply.ok(c.version);
  if (op == "identifier") return reply.ok(c.identifier);
  reply.err(command_not_found_text(runtime::fmt_text("shell:app|{}", op)));
}

}  // namespace qvl::shell
