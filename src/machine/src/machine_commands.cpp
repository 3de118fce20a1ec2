/*
 * Runs the three machine-link commands as coroutines and turns failures of the link into error
 * outcomes for the caller. Discovery touches no shared state. The other two meet in AppState:
 * start puts a connected client into the laser_client slot, and upload_file takes it from there,
 * so an upload needs a start that succeeded before it. The slot's lock orders them, and
 * register_machine_commands ties the coroutines to the names the dispatcher calls.
 */
#include "app/machine/machine_commands.hpp"

#include <filesystem>

#include "app/core/events.hpp"
#include "app/contract/records.hpp"
#include "platform/os_error.hpp"
#include "platform/text.hpp"
#include "runtime/text.hpp"
#include "toolkit/json_write.hpp"

namespace qvl::app {

using runtime::fmt_text;

// Keyed by the address the reply came from, not by the lan_address the machine reports. Replies
// are not merged here, so unique keys depend on the list passed in.
std::string devices_json(const std::vector<zovid::DiscoveryReply>& replies) {
  std::string out = "{";
  for (const auto& r : replies) {
    if (out.size() > 1) out.push_back(',');
    toolkit::write_string(out, r.source_ip);
    out.push_back(':');
    out += to_json(Machine{r.name, r.serial_number, r.lan_address});
  }
  out.push_back('}');
  return out;
}

shell::OpenFileOptions design_file_dialog() {
  shell::OpenFileOptions o;
  o.filters = {
      {"All Files", {"ttf", "shx", "dmf", "jsf", "png", "jpg", "bmp", "plt", "dxf", "ai"}},
      {"Font Files (*.ttf *.shx *.dmf *.jsf)", {"ttf", "shx", "dmf", "jsf"}},
      {"Image Files (*.png *.jpg *.bmp)", {"png", "jpg", "bmp"}},
      {"Vector Files (*.plt *.dxf *.ai)", {"plt", "dxf", "ai"}},
  };
  return o;
}

std::optional<std::string> local_file_path(const std::optional<std::string>& picked) {
  if (!picked || picked->empty()) return std::nullopt;
  // A location such as "file://..." or "https://..." is not a local path.
  const auto scheme_end = picked->find("://");
  if (scheme_end != std::string::npos && scheme_end > 1) {
    bool letters = true;
    for (std::size_t i = 0; i < scheme_end; ++i) {
      const char c = (*picked)[i];
      letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.');
    }
    if (letters) return std::nullopt;
  }
  const char last = picked->back();
  // Checked on the text because outside Windows a backslash is an ordinary character, and
  // filename() would return a name ending in it.
  if (last == '/' || last == '\\') return std::nullopt;
  std::filesystem::path p(*picked);
  const auto name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return picked;
}

asio::awaitable<Outcome> get_devices(std::vector<std::string> extra_ips) {
  try {
    auto replies = co_await zovid::discover_machines(std::move(extra_ips));
    co_return Outcome::json(devices_json(replies));
  } catch (const asio::system_error& e) {
    co_return Outcome::error(platform::os_error_text(e.code()));  // not even the fallback socket could be had
  } catch (const std::exception& e) {
    // Must come second: asio::system_error is also a std::exception, and this handler would hide
    // its error code.
    co_return Outcome::error(e.what());
  }
}

asio::awaitable<Outcome> start(std::string ip, AppState& state) {
  {
    // Stored before connecting, so a failed attempt still leaves its address here. The block ends
    // the lock before the connect, which may take long.
    auto current = co_await state.current_ip->lock();
    *current = ip;
  }
  runtime::log_line("start", fmt_text("Connecting to {}:{}", ip, zovid::CONTROL_PORT));
  std::string failure;
  try {
    auto connected = co_await zovid::LaserClient::connect(ip, zovid::process_port_counter(), zovid::CONTROL_PORT,
                                                          *state.clock);
    auto client = std::make_shared<LaserClient>(std::move(connected));
    // Locked after connecting: a failed attempt leaves the old client in its slot, and a slow one
    // does not hold up an upload.
    auto slot = co_await state.laser_client->lock();
    // The old client goes here: its connection and listener close; nothing
    // is sent to its machine.
    *slot = std::move(client);
    co_return Outcome::null();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  runtime::log_error("start", fmt_text("Connection failed to {}: {}", ip, failure));
  co_return Outcome::error(fmt_text(CONNECT_FAILED_TEXT, failure));
}

asio::awaitable<Outcome> upload_file(shell::App& app, AppState& state) {
  // Held through the dialog and the whole transfer: a second upload or the
  // storing step of a start waits for this one to answer.
  auto slot = co_await state.laser_client->lock();
  const std::shared_ptr<LaserClient> client = *slot;
  if (!client) co_return Outcome::error(NO_CONNECTION_TEXT);

  auto options = design_file_dialog();
  const auto picked = co_await app.dialogs().open_file(std::move(options));
  const auto path = local_file_path(picked);
  if (!path) co_return Outcome::error(NO_FILE_TEXT);

  zovid::UploadProgressReporter::Emit progress = [&app](const std::string& name, std::uint8_t percent) {
    UploadProgressEvent e;
    e.data = UploadProgress{name, percent};
    (void)UploadProgressEvent::emit(app, e);  // a lost progress event is no reason to stop
  };
  zovid::UploadOptions upload_options;
  std::string failure;
  try {
    co_await client->upload(platform::path_from_utf8(*path), app.blocking(), std::move(progress), upload_options);
    co_return Outcome::null();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return Outcome::error(fmt_text(UPLOAD_FAILED_TEXT, failure));
}

void register_machine_commands(CommandTable& t) {
  using Ctx = CommandContext;
  // The handlers capture nothing: a coroutine lambda keeps captures in the closure, not in its
  // frame. Arguments and the state handle are locals here, so they last until the awaited command
  // is done.
  t.add("get_devices", [](Ctx& c) -> asio::awaitable<Outcome> {
    auto extra = c.args().texts("extraIps");
    co_return co_await get_devices(std::move(extra));
  });
  t.add("start", [](Ctx& c) -> asio::awaitable<Outcome> {
    auto ip = c.args().text("ip");
    auto state = c.state<AppState>();
    co_return co_await start(std::move(ip), *state);
  });
  t.add("upload_file", [](Ctx& c) -> asio::awaitable<Outcome> {
    auto state = c.state<AppState>();
    co_return co_await upload_file(c.app(), *state);
  });
}

}  // namespace qvl::app
