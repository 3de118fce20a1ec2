#pragma once
// A named plug-in: its setup step runs while the application is built, in
// registration order; its dispatcher is reached as "plugin:<name>|<command>".

#include "shell/invoke.hpp"

#include <functional>
#include <string>

namespace qvl::shell {

class App;

struct Plugin {
  std::string name;
  // Runs once on the building thread, before the event loop starts. May be
  // empty.
  std::function<void(App&)> setup;
  // Called on the main thread with the bare command name (the shell has
  // stripped "plugin:<name>|" and checked the window's grants). Must not
  // wait: start a task that answers through req.reply and return true; return
  // false for a name it does not know (the shell answers "Command {} not
  // found"). May be empty (every command is then not found).
  std::function<bool(App&, InvokeRequest&)> dispatch;
  // Set only by the shell's own plug-ins (opener, dialog, process, updater),
  // whose commands are reached as "shell:<name>|<command>" instead.
  bool shell_area = false;
  // Its argument readers take a binary value wherever they take a byte
  // list: long byte arrays from the page then reach it packed, one byte a
  // number (for everyone else they are arrays again).
  bool takes_packed_bytes = false;
};

}  // namespace qvl::shell
