#include "rfb_peer.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

namespace qvl::vnc::testing {

std::optional<Bytes> PeerConn::read(std::size_t n, std::chrono::milliseconds timeout) {
  Bytes b(n);
  std::error_code result = asio::error::would_block;
  asio::async_read(s_, asio::buffer(b), [&](std::error_code ec, std::size_t) { result = ec; });
  io_.restart();
  io_.run_for(timeout);
  if (result == asio::error::would_block) {
    s_.cancel();
    io_.restart();
    io_.run();
    return std::nullopt;
  }
  if (result) return std::nullopt;
  return b;
}

void PeerConn::expect(const Bytes& expected, const char* what) {
  auto got = read(expected.size());
  ASSERT_TRUE(got) << what << ": nothing came";
  EXPECT_EQ(*got, expected) << what;
}

void PeerConn::write(const Bytes& b) {
  std::error_code ec;
  asio::write(s_, asio::buffer(b), ec);
}

void PeerConn::close() {
  std::error_code ec;
  s_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  s_.close(ec);
}

bool PeerConn::wait_closed(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    Bytes b(4096);
    std::error_code result = asio::error::would_block;
    s_.async_read_some(asio::buffer(b), [&](std::error_code ec, std::size_t) { result = ec; });
    io_.restart();
    io_.run_for(left);
    if (result == asio::error::would_block) {
      s_.cancel();
      io_.restart();
      io_.run();
      return false;
    }
    if (result) return true;
  }
}

Bytes be32_bytes(std::uint32_t v) {
  return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v)};
}

Bytes update_header(std::uint16_t rects) {
  return Bytes{0, 0, static_cast<std::uint8_t>(rects >> 8), static_cast<std::uint8_t>(rects)};
}

Bytes rect_header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t encoding) {
  Bytes b;
  for (auto v : {x, y, w, h}) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  auto e = be32_bytes(static_cast<std::uint32_t>(encoding));
  b.insert(b.end(), e.begin(), e.end());
  return b;
}

void serve_handshake(PeerConn& c, const HandshakeScript& h) {
  c.write(Bytes(h.version.begin(), h.version.end()));
  c.expect(Bytes(h.expect_version.begin(), h.expect_version.end()), "ProtocolVersion");
  const bool v33 = h.expect_version == "RFB 003.003\n";
  const bool v38 = h.expect_version == "RFB 003.008\n";
  if (v33) {
    c.write(be32_bytes(h.security.at(0)));
  } else {
    Bytes offer{static_cast<std::uint8_t>(h.security.size())};
    offer.insert(offer.end(), h.security.begin(), h.security.end());
    c.write(offer);
    if (h.expect_choice == 0) {
      EXPECT_TRUE(c.wait_closed());
      return;
    }
    c.expect(Bytes{h.expect_choice}, "security choice");
  }
  if (h.expect_choice == SECURITY_VNC_AUTH) {
    c.write(h.challenge);
    if (h.expect_auth) c.expect(*h.expect_auth, "VNC Authentication answer");
    else c.read(16);
  }
  if (h.expect_choice == SECURITY_VNC_AUTH || v38) {
    c.write(be32_bytes(h.result));
    if (h.result != 0) {
      if (v38) {
        const std::string reason = "wrong password";
        auto n = be32_bytes(static_cast<std::uint32_t>(reason.size()));
        n.insert(n.end(), reason.begin(), reason.end());
        c.write(n);
      }
      c.wait_closed();
      return;
    }
  }
  c.expect(Bytes{0}, "ClientInit (not shared)");
  Bytes init{static_cast<std::uint8_t>(h.width >> 8), static_cast<std::uint8_t>(h.width),
             static_cast<std::uint8_t>(h.height >> 8), static_cast<std::uint8_t>(h.height),
             // the server's own format: 16 bpp big-endian, which the client replaces
             16, 16, 1, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
  const std::string name = "test desktop";
  auto n = be32_bytes(static_cast<std::uint32_t>(name.size()));
  init.insert(init.end(), n.begin(), n.end());
  init.insert(init.end(), name.begin(), name.end());
  c.write(init);
  if (!h.expect_setup) {
    EXPECT_TRUE(c.wait_closed());
    return;
  }
  c.expect({0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0}, "SetPixelFormat");
  c.expect({2, 0, 0, 1, 0, 0, 0, 16}, "SetEncodings [16]");
  c.expect({3, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(h.width >> 8), static_cast<std::uint8_t>(h.width),
            static_cast<std::uint8_t>(h.height >> 8), static_cast<std::uint8_t>(h.height)},
           "FramebufferUpdateRequest, incremental 0, whole screen");
}

std::optional<ClientMessage> read_client_message(PeerConn& c, std::chrono::milliseconds timeout) {
  auto t = c.read(1, timeout);
  if (!t) return std::nullopt;
  std::size_t body = 0;
  switch ((*t)[0]) {
    case 3: body = 9; break;
    case 5: body = 5; break;
    default: return std::nullopt;
  }
  auto b = c.read(body, timeout);
  if (!b) return std::nullopt;
  return ClientMessage{(*t)[0], std::move(*b)};
}

ScriptedPeer::ScriptedPeer(std::function<void(PeerConn&)> script, std::string address, std::uint16_t port)
    : acceptor_(io_) {
  const asio::ip::tcp::endpoint ep(asio::ip::make_address(address), port);
  acceptor_.open(ep.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this, script = std::move(script)] {
    asio::ip::tcp::socket s(io_);
    std::error_code ec = asio::error::would_block;
    acceptor_.async_accept(s, [&](std::error_code e) { ec = e; });
    io_.run_for(20s);  // a client that never comes ends the script
    if (ec) {
      acceptor_.close(ec);
      io_.restart();
      io_.run();
      return;
    }
    acceptor_.close(ec);
    PeerConn c(io_, s);
    script(c);
    c.close();
  });
}

ScriptedPeer::~ScriptedPeer() { join(); }

void ScriptedPeer::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace qvl::vnc::testing
