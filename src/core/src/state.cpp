/*
 * Builds the application's states with their slots allocated, so that users can lock them at once.
 */
#include "app/core/state.hpp"

namespace qvl::app {

AppState make_app_state(runtime::Receiver<PointerEvent> vnc_input) {
  AppState s;
  s.laser_client = make_slot<std::shared_ptr<LaserClient>>();
  s.vnc_client = make_slot<std::shared_ptr<VncClient>>();
  // Built directly because make_slot can only default-construct its value.
  s.vnc_input = std::make_shared<runtime::Mutex<runtime::Receiver<PointerEvent>>>(std::move(vnc_input));
  s.current_ip = make_slot<std::optional<std::string>>();
  return s;
}

LaserSerialState make_laser_serial_state() { return LaserSerialState{make_slot<std::shared_ptr<LaserLink>>()}; }

}  // namespace qvl::app
