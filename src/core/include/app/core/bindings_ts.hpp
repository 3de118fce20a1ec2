#pragma once
// The front end's typed bindings (web/src/lib/bindings.ts), rendered from the
// command, record and event descriptions.

#include "app/core/events.hpp"

#include <string>
#include <vector>

namespace qvl::app {

// TypeScript text of a described type: numbers, booleans, strings, lists,
// maps from text, record names; null for no value.
std::string ts_type(const TypeDesc& t);

std::string render_bindings_ts(const BindingsBuilder& bindings, const std::vector<RecordDesc>& records);

// One device plug-in as its bindings see it: its key ("tosk"), its commands
// and the events it sends.
struct PluginBindings {
  std::string name;
  std::vector<CommandDesc> commands;
  std::vector<EventDesc> events;
};

// The device plug-ins' bindings (web/src/features/screen/plugin-commands.ts):
// the records, pluginCommands(plugin) with the commands every plug-in answers
// alike, each plug-in's whole set ("toskCommands"), and pluginEvents over
// every plug-in's events. Throws std::logic_error for a command whose
// required argument follows an optional one, or an event without its record.
std::string render_plugin_commands_ts(const std::vector<PluginBindings>& plugins,
                                      const std::vector<RecordDesc>& records);

}  // namespace qvl::app
