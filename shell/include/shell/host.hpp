#pragma once
// What the shell core needs of a window system, and what a window system
// reports back. The wxWidgets layer (shell/wx) and the fake page host
// (shell/testing) implement Host and Window; WindowBridge (shell/bridge.hpp)
// is the core's end of one window.

#include "shell/dialogs.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::shell {

class WindowBridge;

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int inner_width = 800;  // logical pixels
  int inner_height = 600;
  bool resizable = true;
  std::string url = "index.html";  // path of the embedded front end
};

// Logical pixels throughout.
struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};
struct Monitor {
  std::string name;
  Point position;
  Size size;
  double scale_factor = 1.0;
};

// Everything the window queries answer, read in one go on the main thread.
struct WindowState {
  std::string title;
  Point inner_position, outer_position;
  Size inner_size, outer_size;
  double scale_factor = 1.0;
  Point cursor_position;
  std::string theme = "light";  // "light" or "dark"
  bool focused = false, visible = false, maximized = false, minimized = false, fullscreen = false,
       resizable = false, decorated = true, enabled = true, closable = true, always_on_top = false,
       maximizable = false, minimizable = true;
  std::vector<Monitor> monitors;
  int current_monitor = -1;  // index into monitors, -1 = unknown
  int primary_monitor = -1;
};

// One native window with its web view. Every member runs on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Evaluates a script in the page (fire and forget).
  virtual void run_script(const std::string& script) = 0;
  // Hands a payload body (`pieces` in order) to the page before the script
  // that names it, to be taken by `token`; false when this window's page
  // fetches its bodies.
  virtual bool hand_over(std::string_view /*token*/, const std::vector<std::string_view>& /*pieces*/) { return false; }
  virtual WindowState state() = 0;
  virtual void center() = 0;
  virtual void set_position(Point p) = 0;
  virtual void set_inner_size(Size s) = 0;
  virtual void toggle_maximize() = 0;
};

// The window system's event loop.
class Host {
 public:
  virtual ~Host() = default;
  // Runs fn on the main thread, in posting order. Thread-safe.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Main thread. Creates a window whose page talks to `bridge`; an error text
  // when it cannot be built.
  virtual std::optional<std::string> create_window(const WindowConfig& config,
                                                   std::shared_ptr<WindowBridge> bridge,
                                                   std::shared_ptr<Window>& out) = 0;
  virtual Dialogs& dialogs() = 0;
  // Ends the event loop; the process exits with `code`. Any thread.
  virtual void exit(int code) = 0;
};

}  // namespace qvl::shell
