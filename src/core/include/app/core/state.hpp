#pragma once
// The application-wide states that the setup step installs. Every slot is an
// async mutex (FIFO, may be held across waits) shared by reference count; a
// slot holding nullptr / nullopt means "not connected".
//
// The link types belong to the modules that open them and are only declared
// here, so this header needs none of them:
//   LaserClient - the machine link's control connection (machine_commands)
//   LaserLink   - the laser-source link (laser_serial)
//   VncClient   - one VNC session's client (the VNC viewer)
// Each module defines its type as a class of that name in qvl::app and
// stores it as std::shared_ptr<...>; the deleter is captured where the
// pointer is made, so the slots never need the complete type.

#include "app/contract/records.hpp"

#include "runtime/async_mutex.hpp"
#include "runtime/bounded_queue.hpp"
#include "runtime/clock.hpp"

#include <memory>
#include <optional>
#include <string>

namespace qvl::app {

class LaserClient;
class LaserLink;
class VncClient;

template <class T>
using Slot = std::shared_ptr<runtime::Mutex<T>>;

template <class T>
Slot<T> make_slot() {
  return std::make_shared<runtime::Mutex<T>>();
}

// Lock orders kept by the users: `laser_client` before the client's stream
// lock; `vnc_input` before the VNC client's lock. No operation holds two
// members of AppState at once.
struct AppState {
  Slot<std::shared_ptr<LaserClient>> laser_client;  // replaced by `start`; `upload_file` holds it
  Slot<std::shared_ptr<VncClient>> vnc_client;      // the newest client of `start_vnc`
  Slot<runtime::Receiver<PointerEvent>> vnc_input;  // drained by the VNC session task
  Slot<std::optional<std::string>> current_ip;      // the address last given to `start`
  // What the clients made by `start` and the VNC sessions keep their limits
  // (and the sessions their refresh requests) by.
  const runtime::Clock* clock = &runtime::steady_clock();
};

// The laser-source link. Laser commands lock the state for their whole run,
// then the link's own lock for each request.
struct LaserSerialState {
  Slot<std::shared_ptr<LaserLink>> link;  // nullptr: "Laser serial bağlantısı yok"
  // What the links made by connect_serial keep their limits by.
  const runtime::Clock* clock = &runtime::steady_clock();
};

AppState make_app_state(runtime::Receiver<PointerEvent> vnc_input);
LaserSerialState make_laser_serial_state();

}  // namespace qvl::app
