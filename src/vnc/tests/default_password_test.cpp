// start_vnc with no password in the environment: the one chosen when the
// application was built answers the server's VNC Authentication.

#include "app/vnc/vnc_commands.hpp"

#include "app/app/lib.hpp"
#include "vnc/des.hpp"

#include "rfb_peer.hpp"

#include "shell/testing/fake_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#ifndef QVL_VNC_PASSWORD_BUILT_IN
#error "QVL_VNC_PASSWORD_BUILT_IN comes from the build (CMake cache QVL_VNC_PASSWORD)"
#endif

namespace qvl::app {
namespace {

using namespace vnc::testing;

TEST(start_vnc, BuiltInPassword) {
  // A fatal assertion, since everything below holds only while the environment leaves the choice
  // to the built-in password.
  ASSERT_EQ(std::getenv("QVL_VNC_PASSWORD"), nullptr) << "the test runs without it";
  const std::string built_in = QVL_VNC_PASSWORD_BUILT_IN;
  EXPECT_EQ(vnc_password(), built_in);
  ScriptedPeer peer(
      [&](PeerConn& c) {
        HandshakeScript h;
        // Security type 2 is VNC Authentication in RFB; offering it alone leaves the client no
        // other type to choose.
        h.security = {2};
        h.expect_choice = 2;
        // The expected answer is computed from the build macro, not from vnc_password(), so it
        // checks that function's result independently.
        const auto answer = vnc::vnc_auth_response(built_in, std::span<const std::uint8_t, 16>(h.challenge.data(), 16));
        h.expect_auth = vnc::Bytes(answer.begin(), answer.end());
        serve_handshake(c, h);
        c.wait_closed(10s);
      },
      "127.0.0.80", 5900);
  shell::testing::FakeHost host(
      make_builder(std::make_shared<BindingsBuilder>(make_bindings_builder()), build_command_table()));
  auto a = host.call("start_vnc", {{"ip", "127.0.0.80"}});
  EXPECT_TRUE(a.ok) << a.error;
  auto client = *host.app().state<AppState>()->vnc_client->try_lock().value();
  ASSERT_NE(client, nullptr);
  // The client must stop before the join: the peer's script is still waiting for the connection to
  // close.
  client->stop();
  peer.join();
  // The wait is bounded, so a client that hangs fails the last check instead of blocking the run.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!client->finished() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(client->finished());
}

}  // namespace
}  // namespace qvl::app
