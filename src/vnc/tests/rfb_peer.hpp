#pragma once
// A scripted RFB server for tests: it accepts one connection and runs a
// script against it on its own thread, byte by byte, so a wrong byte from
// the client fails the test.

#include "vnc/rfb.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvl::vnc::testing {

using namespace std::chrono_literals;

class PeerConn {
 public:
  PeerConn(asio::io_context& io, asio::ip::tcp::socket& s) : io_(io), s_(s) {}
  // n bytes, or nullopt when the time ran out or the client closed.
  std::optional<Bytes> read(std::size_t n, std::chrono::milliseconds timeout = 5s);
  // Reads as many bytes as `expected` and checks them (a test failure).
  void expect(const Bytes& expected, const char* what);
  void write(const Bytes& b);
  void close();
  // True when the client closes the connection within the timeout (any
  // bytes it still sends are read and dropped).
  bool wait_closed(std::chrono::milliseconds timeout = 5s);

 private:
  asio::io_context& io_;
  asio::ip::tcp::socket& s_;
};

struct HandshakeScript {
  std::string version = "RFB 003.008\n";
  std::string expect_version = "RFB 003.008\n";
  Bytes security = {1};                 // offered (3.7+), or the one type (3.3)
  std::uint8_t expect_choice = 1;       // 0: the client gives up here
  // The VNC Authentication challenge: twice the published DES plaintext
  // "Now is t".
  Bytes challenge = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
  std::optional<Bytes> expect_auth{};   // the 16-byte answer when VNC Authentication runs
  std::uint32_t result = 0;
  std::uint16_t width = 64, height = 32;
  bool expect_setup = true;  // false: the client refuses the ServerInit
};

// The server side of a whole handshake; checks every byte of the client's.
void serve_handshake(PeerConn& c, const HandshakeScript& h);
// A FramebufferUpdate of one ZRLE or Raw rectangle.
Bytes update_header(std::uint16_t rects);
Bytes rect_header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t encoding);
Bytes be32_bytes(std::uint32_t v);

// The client's normal-phase messages as read by the peer.
struct ClientMessage {
  std::uint8_t type = 0;
  Bytes body;  // after the type byte
};
// The next client message, or nullopt (time out, closed, unknown type).
std::optional<ClientMessage> read_client_message(PeerConn& c, std::chrono::milliseconds timeout = 5s);

class ScriptedPeer {
 public:
  ScriptedPeer(std::function<void(PeerConn&)> script, std::string address = "127.0.0.1", std::uint16_t port = 0);
  ~ScriptedPeer();
  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  // Waits for the script to finish.
  void join();

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace qvl::vnc::testing
