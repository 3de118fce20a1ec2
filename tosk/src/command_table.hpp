// The plug-in's command tables: one row per command, which reads the
// arguments and starts the body as a task that answers later; the lookup by
// exact name, the state and the argument errors are the same for every table.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "toolkit/command_table.hpp"
#include "toolkit/outcome.hpp"
#include "tosk/args.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {

using Reply = shell::Responder;

// Reads the arguments (an ArgError ends the call there) and starts the body.
using CommandStart = std::function<void(shell::App&, std::shared_ptr<ToskState>, const Args&, Reply&)>;
using CommandRows = toolkit::CommandTable<CommandStart>;

// null, or the error text.
inline void answer(Reply& reply, std::optional<std::string> error) {
  toolkit::answer(reply, toolkit::Outcome::done(std::move(error)));
}

inline void spawn_command(shell::App& app, std::string_view name, asio::awaitable<void> body) {
  runtime::spawn_detached(app.executor(), std::move(body), "tosk " + std::string(name));
}

// Starts the row with the request's exact name; false when the table has none.
inline bool dispatch_row(const CommandRows& table, shell::App& app, shell::InvokeRequest& request) {
  const CommandStart* start = table.find(request.cmd);
  if (!start) return false;
  auto state = app.state<ToskState>();
  if (!state) {
    request.reply.err(shell::missing_state_text("state", request.cmd));
    return true;
  }
  try {
    Args args(request.cmd, request.args);
    (*start)(app, std::move(state), args, request.reply);
  } catch (const ArgError& e) {
    request.reply.err(e.what());
  }
  return true;
}

}  // namespace qvl::tosk
