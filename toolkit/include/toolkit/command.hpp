#pragma once
// How a command is written, in the application and in each plug-in: a body
// that takes the running call and answers with an Outcome.
//
//   table.add("set_red_power", [](CommandCall<shell::App>& c) -> asio::awaitable<Outcome> {
//     auto value = c.args().u16("value");              // JSON arguments,
//     auto state = c.state<LaserSerialState>();         // injected state,
//     ...
//     co_return Outcome::null();
//   });
//
// A body may also throw CommandError: its text is the answer. The argument
// readers throw ArgError, which ends the call there. The families of
// commands (the application's, "tosk"'s, "remote"'s) differ only in what
// their CommandFamily says; the shell's application type is a parameter
// here because the shell sits above this toolkit.

#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "toolkit/args.hpp"
#include "toolkit/command_table.hpp"
#include "toolkit/outcome.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qvl::toolkit {

// One running call, as its body sees it. Lives in the call's task.
template <class App>
class CommandCall {
 public:
  CommandCall(App& app, std::string name, nlohmann::json args, ArgTexts texts, bool raw_payload = false,
              std::uint64_t ticket = 0)
      : app_(app), name_(std::move(name)), json_(std::move(args)), args_(name_, json_, texts, raw_payload), ticket_(ticket) {}
  CommandCall(const CommandCall&) = delete;  // args_ refers to name_ and json_
  CommandCall& operator=(const CommandCall&) = delete;

  App& app() const { return app_; }
  std::string_view name() const { return name_; }
  const ArgReader& args() const { return args_; }
  // The arguments as the page sent them, for a body that takes a long value
  // over instead of copying it.
  nlohmann::json& json() { return json_; }

  // An injected application-wide state; throws CommandError with the
  // missing-state text when it is not installed.
  template <class T>
  std::shared_ptr<T> state() const {
    auto s = app_.template state<T>();
    if (!s) throw CommandError(missing_state_text("state", name_));
    return s;
  }

  // The call's place in the page's order (runtime/ticket.hpp), taken when
  // it came in; 0 in a family that takes none.
  std::uint64_t ticket() const { return ticket_; }

 private:
  App& app_;
  std::string name_;
  nlohmann::json json_;
  ArgReader args_;
  std::uint64_t ticket_;
};

// `Out` is Outcome, or a family's own Outcome with more ways to make one.
template <class App, class Out = Outcome>
using CommandBody = std::function<asio::awaitable<Out>(CommandCall<App>&)>;

// What sets one family of commands apart; the way they are written is the same.
struct CommandFamily {
  std::string_view name;  // its tasks are named "<name> <command>"
  ArgTexts texts;         // how its argument errors read
  // Each call runs on a strand of its own (for time limits whose timer
  // handlers share the call's data).
  bool own_strand = false;
  // An unexpected exception of a body is answered with its text; else it
  // ends the task, is logged, and the dropped reply answers the call.
  bool answers_faults = false;
};

namespace detail {

template <class Body, class App, class Reply>
asio::awaitable<void> run_call(Body body, App& app, std::string name, nlohmann::json args, bool raw_payload,
                               std::uint64_t ticket, CommandFamily family, Reply reply) {
  CommandCall<App> call(app, std::move(name), std::move(args), family.texts, raw_payload, ticket);
  std::optional<Outcome> out;
  try {
    out.emplace(co_await body(call));
  } catch (const CommandError& e) {
    out.emplace(Outcome::error(e.what()));
  } catch (const std::exception& e) {
    if (!family.answers_faults) throw;
    out.emplace(Outcome::error(e.what()));
  } catch (...) {
    if (!family.answers_faults) throw;
    out.emplace(Outcome::error(runtime::fmt_text("command {} failed", call.name())));
  }
  answer(reply, std::move(*out));
}

}  // namespace detail

// Starts the body named request.cmd as a task of its own that reads the
// arguments, runs the body and answers through request.reply; true once the
// task is started. False, untouched, when the table has no such command.
// Never waits: the shell calls it on the main thread. `Request` is the
// shell's InvokeRequest.
template <class Body, class App, class Request>
bool start_command(const CommandTable<Body>& table, const CommandFamily& family, App& app, Request& request,
                   std::uint64_t ticket = 0) {
  const Body* body = table.find(request.cmd);
  if (!body) return false;
  asio::any_io_executor ex = app.executor();
  if (family.own_strand) ex = asio::make_strand(ex);
  std::string task_name = std::string(family.name) + " " + request.cmd;
  const bool raw = request.raw.has_value();
  runtime::spawn_detached(std::move(ex),
                          detail::run_call(*body, app, std::move(request.cmd), std::move(request.args), raw, ticket,
                                           family, std::move(request.reply)),
                          std::move(task_name));
  return true;
}

// The same for a plug-in whose commands share its one state `State`: that
// is looked up first (without it the call is answered at once), and every
// call takes its ticket from the state's `order` here, on the main thread,
// in the order the page sent the calls; their tasks may run in any order.
template <class State, class Body, class App, class Request>
bool start_plugin_command(const CommandTable<Body>& table, const CommandFamily& family, App& app,
                          Request& request) {
  if (!table.find(request.cmd)) return false;
  auto state = app.template state<State>();
  if (!state) {
    request.reply.err(missing_state_text("state", request.cmd));
    return true;
  }
  return start_command(table, family, app, request, state->order.take());
}

}  // namespace qvl::toolkit
