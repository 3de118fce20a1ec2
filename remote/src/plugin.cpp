#include "remote/plugin.hpp"

#include <memory>
#include <string>

#include "remote/contract.hpp"
#include "remote/control.hpp"
#include "remote/session.hpp"
#include "remote/state.hpp"
#include "remote/updater.hpp"
#include "screenkit/contract.hpp"
#include "screenkit/device_info.hpp"
#include "shell/app.hpp"
#include "toolkit/command.hpp"

namespace qvl::remote {
namespace {

using toolkit::Outcome;
using Call = toolkit::CommandCall<shell::App>;
using Commands = toolkit::CommandTable<toolkit::CommandBody<shell::App>>;

// Each call on a strand of its own: the time limits of its socket work need one.
constexpr toolkit::CommandFamily REMOTE_COMMANDS{"remote", toolkit::ArgTexts::plugin, true};

asio::awaitable<Outcome> input(Call& c, ControlMessage message) {
  auto state = c.state<RemoteState>();
  co_return Outcome::done(co_await send_control_message(*state, std::move(message)));
}

Commands make_table() {
  Commands t(command_descriptions());
  t.add("connect_device", [](Call& c) -> asio::awaitable<Outcome> {
    auto serial = screenkit::connect_device_serial(c.args());
    auto state = c.state<RemoteState>();
    auto result = co_await connect_device(c.app(), std::move(state), std::move(serial), c.ticket());
    co_return Outcome::from(std::move(result), screenkit::serialize_device_info);
  });
  t.add("disconnect_device", [](Call& c) -> asio::awaitable<Outcome> {
    auto state = c.state<RemoteState>();
    co_await disconnect_device(std::move(state), c.ticket());
    co_return Outcome::null();
  });
  t.add("inject_touch", [](Call& c) -> asio::awaitable<Outcome> {
    co_return co_await input(c, inject_touch_from(c.args()));
  });
  t.add("inject_scroll", [](Call& c) -> asio::awaitable<Outcome> {
    co_return co_await input(c, inject_scroll_from(c.args()));
  });
  t.add("inject_keycode", [](Call& c) -> asio::awaitable<Outcome> {
    const auto& a = c.args();
    const auto action = a.integer<std::uint8_t>("action");
    const auto keycode = a.integer<std::uint32_t>("keycode");
    const auto metastate = a.integer<std::uint32_t>("metastate");
    co_return co_await input(c, encode_inject_keycode(action == 0 ? 0 : 1, keycode, metastate));
  });
  t.add("inject_hid_keyboard", [](Call& c) -> asio::awaitable<Outcome> {
    const auto modifier = c.args().integer<std::uint8_t>("modifier");
    const auto keys = c.args().bytes("keycodes");
    co_return co_await input(c, encode_uhid_input(modifier, keys));
  });
  t.add("create_uhid_keyboard",
        [](Call& c) -> asio::awaitable<Outcome> { co_return co_await input(c, encode_uhid_create()); });
  t.add("update_service", [](Call& c) -> asio::awaitable<Outcome> {
    const auto& a = c.args();
    UpdateRequest request;
    request.service_id = a.integer<std::uint8_t>("serviceId");
    // A long package arrives packed: taken over, not copied.
    if (auto it = c.json().find("jarData"); it != c.json().end() && it->is_binary()) {
      request.jar_data = std::move(it->get_binary());
    } else {
      request.jar_data = a.bytes("jarData");
    }
    request.host = a.optional_text("host");
    request.port = a.optional_integer<std::uint16_t>("port");
    c.json() = nlohmann::json();  // the package is in request now
    auto state = c.state<RemoteState>();
    auto outcome = co_await update_service(*state, std::move(request));
    // The service's text as a JSON string, invalid UTF-8 replaced.
    co_return Outcome::from(std::move(outcome), [](const std::string& text) {
      return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
  });
  return t;
}

const Commands& commands() {
  static const Commands table = make_table();
  return table;
}

bool dispatch(shell::App& app, shell::InvokeRequest& request) {
  return toolkit::start_plugin_command<RemoteState>(commands(), REMOTE_COMMANDS, app, request);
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
