#pragma once
// The application configuration, fixed when the application is built (CMake
// options QVL_APP_IDENTIFIER, QVL_UPDATER_ENDPOINT, QVL_UPDATER_PUBKEY,
// QVL_UPDATER_INSTALL_MODE). Nothing of it is read from a file at run time.

#include <string>
#include <vector>

namespace qvl::shell {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // one HTTPS URL ending in "/vantrel-laser/latest.json"
  std::string pubkey;                  // minisign public key, base64 text on one line
  std::string install_mode;            // "passive"
};

struct AppConfig {
  std::string product_name;  // "Quelt Vantrel Laser"
  std::string version;       // "3.0.0"
  std::string identifier;    // reverse-domain identifier of ours
  std::string bundle_icon;   // "icons/quelt.ico"
  UpdaterConfig updater;
};

// The built-in configuration.
const AppConfig& app_config();

}  // namespace qvl::shell
