#pragma once
// The shell's own plug-ins. Their commands are reached as
// "shell:<name>|<command>" and checked against the window's grants.
//
//   opener:  "shell:opener|open_url" {url}                -> null
//            http, https, mailto and tel addresses only, opened with the
//            system's handler (never through a shell).
//   dialog:  "shell:dialog|open"    {title?, filters?: [{name, extensions}], defaultPath?} -> path text or null
//            "shell:dialog|save"    {title?, filters?, defaultPath?}                       -> path text or null
//            "shell:dialog|message" {message, title?, kind?: "info"|"warning"|"error"}      -> null
//            "shell:dialog|ask"     {message, title?, kind?}                               -> true (Yes) / false
//            "shell:dialog|confirm" {message, title?, kind?}                               -> true (OK) / false
//   process: "shell:process|exit"    {code?: integer, default 0}
//            "shell:process|restart" {}
//
// Window operations ("shell:window|...") are built into the shell:
//   queries (answer in logical pixels): inner_position, outer_position,
//   inner_size, outer_size -> {x,y} / {width,height}; scale_factor; title;
//   theme ("light"|"dark"); cursor_position; current_monitor,
//   primary_monitor (a monitor or null), available_monitors,
//   monitor_from_point {x, y}; is_focused, is_visible, is_maximized,
//   is_minimized, is_fullscreen, is_resizable, is_decorated, is_enabled,
//   is_closable, is_always_on_top, is_maximizable, is_minimizable;
//   get_all_windows -> ["main"].
//   changes: center {}, set_position {x, y}, set_size {width, height},
//   toggle_maximize {} -> null.
//   A monitor is {name, position: {x,y}, size: {width,height}, scaleFactor}.

#include "shell/plugin.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qvl::shell {

Plugin opener_plugin();
Plugin dialog_plugin();
Plugin process_plugin();

// True for the addresses the opener may open: http and https with a host,
// mailto and tel; nothing with white space or control characters.
bool opener_allows(std::string_view url);

// Opens `url` with the system's handler (xdg-open or gio through
// posix_spawn with an argument vector; ShellExecuteW on Windows). Checks
// opener_allows first. An error text on failure.
std::optional<std::string> open_url(std::string_view url);

}  // namespace qvl::shell
