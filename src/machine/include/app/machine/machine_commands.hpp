#pragma once
// The machine link's commands: get_devices (discovery), start (the control
// connection kept in AppState.laser_client) and upload_file (a design file
// picked in the native dialog, with "upload-progress-event").

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/dispatch.hpp"
#include "app/core/state.hpp"
#include "shell/app.hpp"
#include "shell/dialogs.hpp"
#include "zovid/client.hpp"
#include "zovid/discovery.hpp"

namespace qvl::app {

// The control connection as AppState holds it.
class LaserClient : public zovid::LaserClient {
 public:
  explicit LaserClient(zovid::LaserClient c) : zovid::LaserClient(std::move(c)) {}
};

inline constexpr const char* NO_CONNECTION_TEXT = "Bağlantı Hatası";
inline constexpr const char* NO_FILE_TEXT = "Dosya Seçilmedi";
inline constexpr const char* UPLOAD_FAILED_TEXT = "Dosya yüklenirken bir hata oluştu: {}";
inline constexpr const char* CONNECT_FAILED_TEXT = "Laser Connection Error: {}";

// {"<source address>": Machine, ...} in the order found.
std::string devices_json(const std::vector<zovid::DiscoveryReply>& replies);

// The four filters of the design-file dialog: all, fonts, images, vectors.
shell::OpenFileOptions design_file_dialog();

// The dialog's answer as a local file path with a file-name part, or nothing.
std::optional<std::string> local_file_path(const std::optional<std::string>& picked);

asio::awaitable<Outcome> get_devices(std::vector<std::string> extra_ips);
asio::awaitable<Outcome> start(std::string ip, AppState& state);
asio::awaitable<Outcome> upload_file(shell::App& app, AppState& state);

}  // namespace qvl::app
