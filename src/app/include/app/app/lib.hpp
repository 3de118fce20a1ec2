#pragma once
// Start-up of the application: the plug-ins in their order, the builder with
// the command dispatcher and the setup step, and `run`.

#include "app/core/dispatch.hpp"
#include "app/core/events.hpp"

#include "shell/builder.hpp"
#include "shell/host.hpp"
#include "shell/plugin.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace qvl::app {

inline constexpr int FATAL_EXIT_CODE = 101;

// Prints the message on standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view message);

// Window "main": title "Quelt Vantrel Laser", 1072 x 812, not resizable.
shell::WindowConfig main_window_config();

// "remote" (a name only in builds without the remote/ folder).
shell::Plugin remote_plugin();

// The six plug-ins in registration order: URL opener, "tosk", "remote",
// dialog, updater, process.
std::vector<shell::Plugin> plugins();

// The application's setup step, run once on the main thread when the event
// loop is ready: the event name registry, window "main", the VNC input queue
// and its "mouse-event" listener, AppState and LaserSerialState. Takes the
// typed-bindings builder and releases it when done. Failures are fatal.
void setup(shell::App& app, std::shared_ptr<BindingsBuilder>& bindings);

// The application builder: the plug-ins in their order, the dispatcher over
// `table` and the setup step (which owns `bindings` until it has run).
shell::Builder make_builder(std::shared_ptr<BindingsBuilder> bindings, std::shared_ptr<const CommandTable> table);

// Registers the contract, builds the generated context on its own thread
// and runs the application on the main thread. Never returns. Needs the
// shell's async runtime to be set. (Only in builds with the window.)
[[noreturn]] void run();

}  // namespace qvl::app
