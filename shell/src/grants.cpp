#include "shell/grants.hpp"

#include <algorithm>

namespace qvl::shell {

namespace {

void add_all(std::vector<std::string>& out, std::string_view prefix, std::initializer_list<std::string_view> names) {
  for (auto n : names) out.push_back(std::string(prefix) + std::string(n));
}

}  // namespace

bool needs_grant(std::string_view command) {
  return command.starts_with("plugin:") || command.starts_with("shell:");
}

bool Grants::allows(std::string_view window, std::string_view command) const {
  for (const auto& cap : capabilities) {
    if (cap.window != window) continue;
    if (std::find(cap.commands.begin(), cap.commands.end(), command) != cap.commands.end()) return true;
  }
  return false;
}

Grants default_grants() {
  Capability main{.window = "main", .commands = {}};
  auto& c = main.commands;
  // "pull_file" is left out on purpose: the page must not pull files.
  add_all(c, "plugin:tosk|",
          {"connect_device", "disconnect_device", "inject_touch", "inject_keycode", "inject_scroll",
           "inject_hid_keyboard", "create_uhid_keyboard", "serial_open", "serial_write", "serial_close", "push_file",
           "request_keyframe"});
  add_all(c, "plugin:remote|",
          {"connect_device", "disconnect_device", "inject_touch", "inject_keycode", "inject_scroll",
           "inject_hid_keyboard", "create_uhid_keyboard", "update_service"});
  add_all(c, "shell:updater|", {"check", "download", "install", "download_and_install"});
  add_all(c, "shell:process|", {"exit", "restart"});
  add_all(c, "shell:dialog|", {"message", "ask", "confirm", "open", "save"});
  add_all(c, "shell:opener|", {"open_url", "reveal_item_in_dir"});
  add_all(c, "shell:app|", {"name", "version", "identifier"});
  // Every query of the window, and of the changes only these four: its
  // resizability, decorations, focus and visibility stay as set up.
  add_all(c, "shell:window|",
          {"inner_position", "outer_position", "inner_size", "outer_size", "current_monitor", "primary_monitor",
           "monitor_from_point", "available_monitors", "scale_factor", "cursor_position", "title", "theme",
           "is_focused", "is_visible", "is_maximized", "is_minimized", "is_fullscreen", "is_resizable",
           "is_decorated", "is_enabled", "is_closable", "is_always_on_top", "is_maximizable", "is_minimizable",
           "get_all_windows", "center", "set_position", "set_size", "toggle_maximize"});
  return Grants{.capabilities = {std::move(main)}};
}

}  // namespace qvl::shell
