#include "tosk/plugin.hpp"

#include "command_rows.hpp"
#include "tosk/client.hpp"
#include "tosk/contract.hpp"
#include "tosk/input.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {
namespace {

asio::awaitable<void> run_connect(shell::App& app, std::shared_ptr<ToskState> state, std::string serial,
                                  runtime::Ticket ticket, Reply reply) {
  auto result = co_await connect_device(app, std::move(state), std::move(serial), ticket);
  toolkit::answer(reply, toolkit::Outcome::from(std::move(result), screenkit::serialize_device_info));
}

asio::awaitable<void> run_disconnect(std::shared_ptr<ToskState> state, runtime::Ticket ticket, Reply reply) {
  co_await disconnect_device(std::move(state), ticket);
  reply.ok_null();
}

asio::awaitable<void> run_input(asio::awaitable<std::optional<std::string>> body, Reply reply) {
  answer(reply, co_await std::move(body));
}

CommandRows make_table() {
  CommandRows t(command_descriptions());
  const std::pair<const char*, CommandStart> rows[] = {
      {"connect_device",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto serial = a.text("serial");
         // Read and checked like every argument, then unused.
         (void)a.optional_integer<std::uint16_t>("maxSize");
         (void)a.optional_integer<std::uint8_t>("maxFps");
         (void)a.optional_integer<std::uint32_t>("videoBitRate");
         // Taken here, on the main thread, in the page's order.
         const auto ticket = state->order.take();
         spawn_command(app, "connect_device",
                       run_connect(app, std::move(state), std::move(serial), ticket, std::move(reply)));
       }},
      {"disconnect_device",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args&, Reply& reply) {
         const auto ticket = state->order.take();
         spawn_command(app, "disconnect_device", run_disconnect(std::move(state), ticket, std::move(reply)));
       }},
      {"inject_touch",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto action = a.integer<std::uint8_t>("action");
         auto x = a.integer<std::int32_t>("x");
         auto y = a.integer<std::int32_t>("y");
         (void)a.integer<std::uint16_t>("screenW");
         (void)a.integer<std::uint16_t>("screenH");
         spawn_command(app, "inject_touch", run_input(inject_touch(std::move(state), action, x, y), std::move(reply)));
       }},
      {"inject_keycode",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto action = a.integer<std::uint8_t>("action");
         auto keycode = a.integer<std::uint32_t>("keycode");
         (void)a.integer<std::uint32_t>("metastate");
         spawn_command(app, "inject_keycode", run_input(inject_keycode(std::move(state), action, keycode), std::move(reply)));
       }},
      {"inject_scroll",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto x = a.integer<std::int32_t>("x");
         auto y = a.integer<std::int32_t>("y");
         auto w = a.integer<std::uint16_t>("screenW");
         auto h = a.integer<std::uint16_t>("screenH");
         (void)a.f32("hscroll");
         auto v = a.f32("vscroll");
         spawn_command(app, "inject_scroll", run_input(inject_scroll(std::move(state), x, y, w, h, v), std::move(reply)));
       }},
      {"inject_hid_keyboard",
       [](shell::App& app, std::shared_ptr<ToskState> state, const Args& a, Reply& reply) {
         auto modifier = a.integer<std::uint8_t>("modifier");
         auto keys = a.bytes("keycodes");
         spawn_command(app, "inject_hid_keyboard",
               run_input(inject_hid_keyboard(std::move(state), modifier, std::move(keys)), std::move(reply)));
       }},
      {"create_uhid_keyboard",
       [](shell::App&, std::shared_ptr<ToskState>, const Args&, Reply& reply) { reply.ok_null(); }},
      {"serial_open", &start_serial_open},
      {"serial_write", &start_serial_write},
      {"serial_close", &start_serial_close},
      {"push_file", &start_push_file},
      {"pull_file", &start_pull_file},
  };
  for (auto& [name, start] : rows) t.add(name, start);
  return t;
}

const CommandRows& commands() {
  static const CommandRows table = make_table();
  return table;
}

}  // namespace

bool dispatch(shell::App& app, shell::InvokeRequest& request) {
  return dispatch_row(commands(), app, request);
}

shell::Plugin make_plugin() {
  shell::Plugin p;
  p.name = "tosk";
  p.setup = [](shell::App& app) { app.manage(std::make_shared<ToskState>()); };
  p.dispatch = &dispatch;
  return p;
}

}  // namespace qvl::tosk
