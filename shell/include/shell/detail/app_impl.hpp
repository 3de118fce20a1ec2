#pragma once
// The application's inside, shared by the builder, the bridges and the
// shell's own command areas.

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace qvl::shell {

class App::Impl {
 public:
  Impl(Context ctx, std::shared_ptr<Host> h, std::vector<Plugin> ps, std::function<bool(App&, InvokeRequest&)> handler,
       std::function<void(App&)> setup_fn);

  // The host calls this on the main thread when its event loop is ready:
  // runs the application's setup step once.
  void start();

  // ---- used by WindowBridge (main thread) ----
  // Routes one call: grants, then the plug-in, shell area or application
  // dispatcher; answers "Command {} not found" when nobody takes it.
  void dispatch(WindowBridge& from, const std::string& cmd, nlohmann::json args, Responder reply);
  // An event emitted by a page: back-end listeners, then every page.
  void page_emit(const std::string& event, const std::string& payload_json);

  void call_listeners(std::string_view event, std::string_view payload_json);
  // The text form goes to them, written only when there is a listener.
  void call_listeners(std::string_view event, const toolkit::Payload& payload);
  std::vector<std::shared_ptr<WindowBridge>> bridges() const;
  std::shared_ptr<Window> window(std::string_view label) const;

  App* app = nullptr;
  Context context;
  std::shared_ptr<Host> host;
  std::vector<Plugin> plugins;
  std::function<bool(App&, InvokeRequest&)> invoke_handler;
  bool invoke_takes_packed_bytes = false;
  std::function<void(App&)> setup;
  bool started = false;

  mutable std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  struct Listener {
    std::string event;
    std::shared_ptr<std::function<void(std::string_view)>> fn;
  };
  mutable std::mutex listen_mu;
  std::map<ListenerId, Listener> listeners;
  ListenerId next_listener = 1;

  struct WindowEntry {
    std::string label;
    std::shared_ptr<WindowBridge> bridge;
    std::shared_ptr<Window> window;
  };
  mutable std::mutex win_mu;
  std::vector<WindowEntry> windows;
};

// The built-in areas "shell:window|..." and "shell:app|..." (main thread).
void handle_window_op(App& app, Window* window, std::string_view op, const nlohmann::json& args, Responder& reply);
void handle_app_op(App& app, std::string_view op, Responder& reply);

// Process control.
std::optional<std::string> spawn_self_again();

}  // namespace qvl::shell
