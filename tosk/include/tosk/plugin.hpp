// The device-link plug-in "tosk", reached as "plugin:tosk|<command>".
#pragma once

#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace qvl::tosk {

// Name "tosk", a setup step that installs an empty ToskState, and the
// command dispatcher.
shell::Plugin make_plugin();

// Selects the command by its exact name and starts it as a task that reads
// its arguments and answers later. False for a name it does not know.
bool dispatch(shell::App& app, shell::InvokeRequest& request);

}  // namespace qvl::tosk
