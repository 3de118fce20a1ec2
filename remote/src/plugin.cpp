#include "remote/plugin.hpp"

#include <asio/strand.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "remote/contract.hpp"
#include "remote/control.hpp"
#include "remote/session.hpp"
#include "remote/state.hpp"
#include "remote/updater.hpp"
#include "runtime/task.hpp"
#include "shell/app.hpp"
#include "toolkit/command_table.hpp"
#include "toolkit/outcome.hpp"
#include "tosk/args.hpp"
#include "tosk/device_info.hpp"

namespace qvl::remote {
namespace {

using Args = tosk::Args;
using Reply = shell::Responder;

struct Call {
  shell::App& app;
  std::shared_ptr<RemoteState> state;
  nlohmann::json args;
  std::string cmd;
  runtime::Ticket ticket = 0;
};

using Body = std::function<asio::awaitable<void>(Call&, const Args&, Reply&)>;

asio::awaitable<void> input(RemoteState& state, ControlMessage message, Reply& reply) {
  toolkit::answer(reply, toolkit::Outcome::done(co_await send_control_message(state, std::move(message))));
}

toolkit::CommandTable<Body> make_table() {
  toolkit::CommandTable<Body> t(command_descriptions());
  const std::pair<const char*, Body> rows[] = {
      {"connect_device",
       [](Call& c, const Args& a, Reply& reply) -> asio::awaitable<void> {
         auto serial = a.text("serial");
         // Read and checked like every argument, then unused.
         (void)a.optional_integer<std::uint16_t>("maxSize");
         (void)a.optional_integer<std::uint8_t>("maxFps");
         (void)a.optional_integer<std::uint32_t>("videoBitRate");
         auto result = co_await connect_device(c.app, c.state, std::move(serial), c.ticket);
         toolkit::answer(reply, toolkit::Outcome::from(std::move(result), tosk::serialize_device_info));
       }},
      {"disconnect_device",
       [](Call& c, const Args&, Reply& reply) -> asio::awaitable<void> {
         co_await disconnect_device(c.state, c.ticket);
         reply.ok_null();
       }},
      {"inject_touch",
       [](Call& c, const Args& a, Reply& reply) -> asio::awaitable<void> {
         co_await input(*c.state, inject_touch_from(a), reply);
       }},
      {"inject_scroll",
       [](Call& c, const Args& a, Reply& reply) -> asio::awaitable<void> {
         co_await input(*c.state, inject_scroll_from(a), reply);
       }},
      {"inject_keycode",
       [](Call& c, const Args& a, Reply& reply) -> asio::awaitable<void> {
         const auto action = a.integer<std::uint8_t>("action");
         const auto keycode = a.integer<std::uint32_t>("keycode");
         const auto metastate = a.integer<std::uint32_t>("metastate");
         co_await input(*c.state, encode_inject_keycode(action == 0 ? 0 : 1, keycode, metastate), reply);
       }},
      {"inject_hid_keyboard",
       [](Call& c, const Args& a, Reply& reply) -> asio::awaitable<void> {
         const auto modifier = a.integer<std::uint8_t>("modifier");
         const auto keys = a.bytes("keycodes");
         co_await input(*c.state, encode_uhid_input(modifier, keys), reply);
       }},
      {"create_uhid_keyboard",
       [](Call& c, const Args&, Reply& reply) -> asio::awaitable<void> {
         co_await input(*c.state, encode_uhid_create(), reply);
       }},
      {"update_service",
       [](Call& c, const Args& a, Reply& reply) -> asio::awaitable<void> {
         UpdateRequest request;
         request.service_id = a.integer<std::uint8_t>("serviceId");
         // A long package arrives packed: taken over, not copied.
         if (auto it = c.args.find("jarData"); it != c.args.end() && it->is_binary()) {
           request.jar_data = std::move(it->get_binary());
         } else {
           request.jar_data = a.bytes("jarData");
         }
         request.host = a.optional_text("host");
         request.port = a.optional_integer<std::uint16_t>("port");
         c.args = nlohmann::json();  // the package is in request now
         auto outcome = co_await update_service(*c.state, std::move(request));
         if (outcome) {
           reply.ok(*outcome);
         } else {
           reply.err(std::move(outcome.error()));
         }
       }},
  };
  for (auto& [name, body] : rows) t.add(name, body);
  return t;
}

const toolkit::CommandTable<Body>& commands() {
  static const toolkit::CommandTable<Body> table = make_table();
  return table;
}

// The command's own task: arguments first (an argument error answers there,
// before any slot is touched), then the body.
asio::awaitable<void> run(Call call, const Body* body, Reply reply) {
  std::optional<Args> args;
  try {
    args.emplace(call.cmd, call.args);
    co_await (*body)(call, *args, reply);
  } catch (const tosk::ArgError& e) {
    reply.err(e.what());
  }
}

bool dispatch(shell::App& app, shell::InvokeRequest& request) {
  const Body* body = commands().find(request.cmd);
  if (!body) return false;
  auto state = app.state<RemoteState>();
  if (!state) {
    request.reply.err(shell::missing_state_text("state", request.cmd));
    return true;
  }
  Call call{app, std::move(state), std::move(request.args), request.cmd, 0};
  // Connects and disconnects are ordered here, on the main thread, as the
  // page sent them; their tasks may run in any order.
  if (request.cmd == "connect_device" || request.cmd == "disconnect_device") call.ticket = call.state->order.take();
  runtime::spawn_detached(asio::make_strand(app.executor()), run(std::move(call), body, std::move(request.reply)),
                          "remote " + request.cmd);
  return true;
}

}  // namespace

shell::Plugin make_plugin() {
  shell::Plugin p;
  p.name = "remote";
  p.setup = [](shell::App& app) { app.manage(std::make_shared<RemoteState>()); };
  p.dispatch = &dispatch;
  p.takes_packed_bytes = true;  // update_service's package
  return p;
}

}  // namespace qvl::remote
