#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "platform/system.hpp"

namespace qvl::platform {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// Wine shares one loopback address between all sockets.
asio::ip::address loopback(const char* address) {
  return asio::ip::make_address(IS_WINDOWS ? "127.0.0.1" : address);
}

TEST(platform_socket, KeepAliveIsSwitchedOn) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(loopback("127.0.91.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  asio::socket_base::keep_alive before;
  client.get_option(before);
  EXPECT_FALSE(before.value());
  EXPECT_FALSE(set_keepalive(client, KeepAlive{std::chrono::seconds(5), std::chrono::seconds(2), 10}));
  asio::socket_base::keep_alive after;
  client.get_option(after);
  EXPECT_TRUE(after.value());
}

TEST(platform_socket, ADeadPortDoesNotEndTheReceiving) {
  asio::io_context io;
  udp::socket ours(io, udp::endpoint(loopback("127.0.91.2"), 0));
  ASSERT_FALSE(disable_udp_connection_reset(ours));
  udp::endpoint dead;
  {
    udp::socket gone(io, udp::endpoint(loopback("127.0.91.3"), 0));
    dead = gone.local_endpoint();
  }
  const std::uint8_t probe[] = {1};
  ours.send_to(asio::buffer(probe), dead);  // answered by port-unreachable

  udp::socket peer(io, udp::endpoint(loopback("127.0.91.4"), 0));
  const std::uint8_t hello[] = {7, 8};
  peer.send_to(asio::buffer(hello), ours.local_endpoint());
  std::uint8_t got[16];
  udp::endpoint from;
  std::error_code ec;
  const std::size_t n = ours.receive_from(asio::buffer(got), from, 0, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(from, peer.local_endpoint());
}

}  // namespace
}  // namespace qvl::platform
