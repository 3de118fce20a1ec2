#include "tosk/plugin.hpp"

#include "screenkit/contract.hpp"
#include "screenkit/device_info.hpp"
#include "toolkit/command.hpp"
#include "tosk/client.hpp"
#include "tosk/contract.hpp"
#include "tosk/files.hpp"
#include "tosk/input.hpp"
#include "tosk/serial.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {
namespace {

using toolkit::Outcome;
using Call = toolkit::CommandCall<shell::App>;
using Commands = toolkit::CommandTable<toolkit::CommandBody<shell::App>>;

constexpr toolkit::CommandFamily TOSK_COMMANDS{"tosk", toolkit::ArgTexts::plugin};

// push_file and pull_file: the path read from, the path written to, the
// controller's address if given; the answer is the number of bytes.
asio::awaitable<Outcome> transfer(Call& c, decltype(&push_file) run, const char* from_key, const char* to_key) {
  auto from = c.args().text(from_key);
  auto to = c.args().text(to_key);
  auto serial = c.args().optional_text("serial");
  auto state = c.state<ToskState>();
  const TransferTiming timing;
  auto result = co_await run(c.app(), std::move(state), std::move(from), std::move(to), std::move(serial), timing);
  co_return Outcome::from(std::move(result), [](std::uint64_t n) { return std::to_string(n); });
}

Commands make_table() {
  Commands t(command_descriptions());
  t.add("connect_device", [](Call& c) -> asio::awaitable<Outcome> {
    auto serial = screenkit::connect_device_serial(c.args());
    auto state = c.state<ToskState>();
    auto result = co_await connect_device(c.app(), std::move(state), std::move(serial), c.ticket());
    co_return Outcome::from(std::move(result), screenkit::serialize_device_info);
  });
  t.add("disconnect_device", [](Call& c) -> asio::awaitable<Outcome> {
    auto state = c.state<ToskState>();
    co_await disconnect_device(std::move(state), c.ticket());
    co_return Outcome::null();
  });
  t.add("inject_touch", [](Call& c) -> asio::awaitable<Outcome> {
    auto action = c.args().integer<std::uint8_t>("action");
    auto x = c.args().integer<std::int32_t>("x");
    auto y = c.args().integer<std::int32_t>("y");
    (void)c.args().integer<std::uint16_t>("screenW");
    (void)c.args().integer<std::uint16_t>("screenH");
    auto state = c.state<ToskState>();
    co_return Outcome::done(co_await inject_touch(std::move(state), action, x, y));
  });
  t.add("inject_keycode", [](Call& c) -> asio::awaitable<Outcome> {
    auto action = c.args().integer<std::uint8_t>("action");
    auto keycode = c.args().integer<std::uint32_t>("keycode");
    (void)c.args().integer<std::uint32_t>("metastate");
    auto state = c.state<ToskState>();
    co_return Outcome::done(co_await inject_keycode(std::move(state), action, keycode));
  });
  t.add("inject_scroll", [](Call& c) -> asio::awaitable<Outcome> {
    auto x = c.args().integer<std::int32_t>("x");
    auto y = c.args().integer<std::int32_t>("y");
    auto w = c.args().integer<std::uint16_t>("screenW");
    auto h = c.args().integer<std::uint16_t>("screenH");
    (void)c.args().f32("hscroll");
    auto v = c.args().f32("vscroll");
    auto state = c.state<ToskState>();
    co_return Outcome::done(co_await inject_scroll(std::move(state), x, y, w, h, v));
  });
  t.add("inject_hid_keyboard", [](Call& c) -> asio::awaitable<Outcome> {
    auto modifier = c.args().integer<std::uint8_t>("modifier");
    auto keys = c.args().bytes("keycodes");
    auto state = c.state<ToskState>();
    co_return Outcome::done(co_await inject_hid_keyboard(std::move(state), modifier, std::move(keys)));
  });
  t.add("create_uhid_keyboard", [](Call&) -> asio::awaitable<Outcome> { co_return Outcome::null(); });
  t.add("request_keyframe", [](Call& c) -> asio::awaitable<Outcome> {
    auto state = c.state<ToskState>();
    co_return Outcome::done(co_await request_keyframe(std::move(state)));
  });
  t.add("serial_open", [](Call& c) -> asio::awaitable<Outcome> {
    auto port = c.args().text("port");
    auto baud = c.args().integer<std::uint32_t>("baud");
    auto serial = c.args().optional_text("serial");
    auto state = c.state<ToskState>();
    co_return Outcome::done(co_await serial_open(c.app(), std::move(state), std::move(port), baud, std::move(serial)));
  });
  t.add("serial_write", [](Call& c) -> asio::awaitable<Outcome> {
    auto data = c.args().bytes("data");
    auto state = c.state<ToskState>();
    co_return Outcome::done(co_await serial_write(std::move(state), std::move(data)));
  });
  t.add("serial_close", [](Call& c) -> asio::awaitable<Outcome> {
    auto state = c.state<ToskState>();
    co_await serial_close(std::move(state));
    co_return Outcome::null();
  });
  t.add("push_file", [](Call& c) { return transfer(c, push_file, "localPath", "remotePath"); });
  t.add("pull_file", [](Call& c) { return transfer(c, pull_file, "remotePath", "localPath"); });
  return t;
}

const Commands& commands() {
  static const Commands table = make_table();
  return table;
}

}  // namespace

bool dispatch(shell::App& app, shell::InvokeRequest& request) {
  return toolkit::start_plugin_command<ToskState>(commands(), TOSK_COMMANDS, app, request);
}

shell::Plugin make_plugin() {
  shell::Plugin p;
  p.name = "tosk";
  p.setup = [](shell::App& app) { app.manage(std::make_shared<ToskState>()); };
  p.dispatch = &dispatch;
  return p;
}

}  // namespace qvl::tosk
