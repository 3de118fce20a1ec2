#include "app/app/lib.hpp"

#include "app/core/state.hpp"
#include "app/core/vnc_input.hpp"

#include "runtime/text.hpp"
#include "shell/plugins.hpp"
#include "updater/plugin.hpp"

#ifdef QVL_HAVE_TOSK
#include "tosk/plugin.hpp"
#endif
#ifdef QVL_HAVE_REMOTE
#include "remote/plugin.hpp"
#endif

#include <cstdio>
#include <cstdlib>

namespace qvl::app {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  // No static destructors: worker threads may still be running.
  std::_Exit(FATAL_EXIT_CODE);
}

shell::WindowConfig main_window_config() {
  shell::WindowConfig w;
  w.label = "main";
  w.title = "Quelt Vantrel Laser";
  w.inner_width = 1072;
  w.inner_height = 812;
  w.resizable = false;
  w.url = "index.html";
  return w;
}

shell::Plugin remote_plugin() {
#ifdef QVL_HAVE_REMOTE
  return remote::make_plugin();
#else
  shell::Plugin p;
  p.name = "remote";
  return p;
#endif
}

namespace {

shell::Plugin tosk_plugin() {
#ifdef QVL_HAVE_TOSK
  return tosk::make_plugin();
#else
  shell::Plugin p;
  p.name = "tosk";
  return p;
#endif
}

}  // namespace

std::vector<shell::Plugin> plugins() {
  std::vector<shell::Plugin> out;
  out.push_back(shell::opener_plugin());
  out.push_back(tosk_plugin());
  out.push_back(remote_plugin());
  out.push_back(shell::dialog_plugin());
  out.push_back(updater::updater_plugin());
  out.push_back(shell::process_plugin());
  return out;
}

void setup(shell::App& app, std::shared_ptr<BindingsBuilder>& bindings) {
  if (!bindings) fatal("the typed-bindings builder was already released");
  // The registry comes first: everything after it may send events.
  bindings->install_registry(app);

  // The only window.
  if (auto err = app.create_window(main_window_config())) fatal(runtime::fmt_text("failed to build window \"main\": {}", *err));

  // The VNC input queue and the listener that feeds it; the listener is in
  // place before any page can send a "mouse-event".
  auto [feed, queue] = VncInputFeed::create(app.executor());
  constexpr std::string_view listener_event = MouseEvent::name;
  if (!valid_event_name(listener_event)) fatal(runtime::fmt_text("invalid event name `{}`", listener_event));
  app.listen(std::string(listener_event), [feed = feed](std::string_view payload) { feed->on_mouse_event(payload); });
  app.manage(feed);

  // The application-wide states, before any command can ask for them.
  app.manage(std::make_shared<AppState>(make_app_state(std::move(queue))));
  app.manage(std::make_shared<LaserSerialState>(make_laser_serial_state()));

  // The registry is installed; the builder has no further use.
  bindings.reset();
}

shell::Builder make_builder(std::shared_ptr<BindingsBuilder> bindings, std::shared_ptr<const CommandTable> table) {
  shell::Builder b;
  for (auto& p : plugins()) b.plugin(std::move(p));
  // The command bodies read their arguments through ArgReader, which takes
  // byte arrays as binary values.
  b.invoke_handler(
      [table = std::move(table)](shell::App& app, shell::InvokeRequest& req) { return invoke_handler(table, app, req); },
      true);
  b.setup([bindings = std::move(bindings)](shell::App& app) mutable { setup(app, bindings); });
  return b;
}

}  // namespace qvl::app
