#include "shell/config.hpp"

// The values come from CMake options (shell/CMakeLists.txt).
#ifndef QVL_APP_IDENTIFIER
#error "QVL_APP_IDENTIFIER must be defined by the build"
#endif

namespace qvl::shell {

const AppConfig& app_config() {
  static const AppConfig config{
      .product_name = "Quelt Vantrel Laser",
      .version = "3.0.0",
      .identifier = QVL_APP_IDENTIFIER,
      .bundle_icon = "icons/quelt.ico",
      .updater = {.endpoints = {QVL_UPDATER_ENDPOINT},
                  .pubkey = QVL_UPDATER_PUBKEY,
                  .install_mode = QVL_UPDATER_INSTALL_MODE},
  };
  return config;
}

}  // namespace qvl::shell
