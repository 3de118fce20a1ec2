#pragma once
// The application's command dispatcher and its command table.
//
// A module adds its commands with one function that fills the table, e.g.
//
//   void register_laser_commands(CommandTable& t) {
//     t.add("set_red_power", [](CommandContext& c) -> asio::awaitable<Outcome> {
//       auto value = c.args().u16("value");              // JSON arguments first,
//       auto state = c.state<LaserSerialState>();         // then the injected ones
//       ...
//       co_return Outcome::null();
//     });
//   }
//
// A body answers with an Outcome, or throws CommandError (its text is the
// answer). Argument readers throw ArgError, which ends the call before the
// body goes on; they word their errors as the application's commands do.
// Only commands of the contract (command_descriptions) can be added, each
// once, and only when their body really exists.

#include "app/contract/describe.hpp"
#include "app/contract/records.hpp"
#include "toolkit/args.hpp"
#include "toolkit/command.hpp"
#include "toolkit/command_table.hpp"
#include "toolkit/outcome.hpp"

#include "shell/app.hpp"
#include "shell/invoke.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::app {

using toolkit::ArgError;
using toolkit::CommandError;
using toolkit::describe_json_value;
using toolkit::invalid_args_text;
using toolkit::invalid_type_text;
using toolkit::invalid_value_text;
using toolkit::missing_key_text;

// The arguments of one request, with the application's wording of the errors:
//   invalid args `value` for command `set_red_power`: invalid value: integer `65536`, expected u16
// `raw` is set when the page sent a byte payload instead of a JSON object;
// no application command takes one.
class ArgReader : public toolkit::ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args, bool raw_payload = false)
      : toolkit::ArgReader(command, args, toolkit::ArgTexts::application, raw_payload) {}
};

// The toolkit's outcome, and a record or value written as the contract writes it.
class Outcome : public toolkit::Outcome {
 public:
  Outcome(toolkit::Outcome o) : toolkit::Outcome(std::move(o)) {}
  template <class T>
  static Outcome value(const T& v) {
    return json(to_json(v));
  }
};

// One running call, as its body sees it (toolkit/command.hpp).
using CommandContext = toolkit::CommandCall<shell::App>;

using CommandBody = toolkit::CommandBody<shell::App, Outcome>;

// Only commands of the contract (command_descriptions) can be added.
class CommandTable : public toolkit::CommandTable<CommandBody> {
 public:
  static constexpr std::size_t min_name = 5;
  static constexpr std::size_t max_name = 22;

  CommandTable();
};

// Matches req.cmd against the table and starts one detached task on the
// shell's runtime that reads the arguments, runs the body and answers; true
// once the task is started. False, untouched, when no command matches (the
// shell then answers "Command {} not found"). Never waits: main thread.
bool invoke_handler(std::shared_ptr<const CommandTable> table, shell::App& app, shell::InvokeRequest& req);

// The typed descriptions of the application's commands, in table order.
std::vector<CommandDesc> command_descriptions();

// The core's own commands (read_bytes, write_bytes).
void register_core_commands(CommandTable& table);

// Each command module fills the table with the commands whose bodies it has;
// src/CMakeLists.txt links the module and the table builder calls it.
void register_laser_commands(CommandTable& table);    // qvl_laser (laser_serial)
void register_machine_commands(CommandTable& table);  // qvl_machine (machine_commands)
void register_vnc_commands(CommandTable& table);      // qvl_vnc (vnc_commands)
void register_wifi_commands(CommandTable& table);     // qvl_wifi (wifi_commands)

// The table of every application command built into this executable.
std::shared_ptr<const CommandTable> build_command_table();

}  // namespace qvl::app

