#pragma once
// The VNC viewer's command start_vnc and the session it leaves running.
//
// Every start_vnc first ends the previous session silently (it sends no
// further event), whether or not the new one succeeds; a start_vnc that is
// overtaken while it connects closes its client and answers
// "bağlantı iptal edildi". Otherwise a page would get the old machine's
// images, its error event and half of the clicks meant for the new one.

#include "app/core/dispatch.hpp"
#include "app/core/state.hpp"

#include "vnc/client.hpp"

#include "shell/app.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace qvl::app {

inline constexpr const char* VNC_PORT = "5900";

// One VNC session's client, as AppState::vnc_client holds it.
class VncClient : public vnc::Client {
 public:
  using vnc::Client::Client;
};

// The password sent for VNC Authentication: the environment's
// QVL_VNC_PASSWORD, else the one chosen when the application was built.
// Never logged or put in an error.
std::string vnc_password();

// Connects to ip:5900, runs the handshake, keeps the client in
// AppState::vnc_client and starts its session, whose rectangles go out as
// "image-event" (in arrival order, back-pressured) and whose end is one
// "vnc-error-event". Stale pointer input is discarded first. `port` only
// for tests.
asio::awaitable<Outcome> start_vnc(shell::App& app, std::string ip, std::string port = VNC_PORT);

}  // namespace qvl::app
