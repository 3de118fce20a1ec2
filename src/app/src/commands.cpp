// The application's command table: the core's commands and those of every
// command module linked into this build.

#include "app/core/dispatch.hpp"

namespace qvl::app {

std::shared_ptr<const CommandTable> build_command_table() {
  auto table = std::make_shared<CommandTable>();
  register_core_commands(*table);
#ifdef QVL_HAVE_MACHINE
  register_machine_commands(*table);
#endif
#ifdef QVL_HAVE_LASER
  register_laser_commands(*table);
#endif
#ifdef QVL_HAVE_VNC
  register_vnc_commands(*table);
#endif
#ifdef QVL_HAVE_WIFI
  register_wifi_commands(*table);
#endif
  return table;
}

}  // namespace qvl::app
