#include "runtime/socket_io.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <future>
#include <thread>
#include <vector>

#include "platform/system.hpp"

namespace {

using asio::ip::tcp;
using qvl::runtime::would_block;

// Wine shares one loopback address between all sockets.
tcp::endpoint loopback(const char* address) {
  return {asio::ip::make_address(qvl::platform::IS_WINDOWS ? "127.0.0.1" : address), 0};
}

struct Pair {
  asio::io_context io;
  tcp::socket writer{io};
  tcp::socket reader{io};
  explicit Pair(const char* address) {
    tcp::acceptor acceptor(io, loopback(address));
    writer.connect(acceptor.local_endpoint());
    reader = acceptor.accept();
    // Small buffers: a megabyte is far more than the two hold.
    writer.set_option(asio::socket_base::send_buffer_size(64 * 1024));
    reader.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    writer.non_blocking(true);
  }
};

TEST(SocketIo, WouldBlockIsNothingReadyAndNothingElse) {
  EXPECT_TRUE(would_block(asio::error::would_block));
  EXPECT_TRUE(would_block(asio::error::try_again));
  EXPECT_FALSE(would_block(std::error_code{}));
  EXPECT_FALSE(would_block(asio::error::eof));
  EXPECT_FALSE(would_block(asio::error::connection_reset));
  EXPECT_EQ(qvl::runtime::nothing_written().message(), "failed to write whole buffer");
}

TEST(SocketIo, WritesWhatTheSocketTakesThenWaitsForRoom) {
  Pair p("127.0.91.5");
  std::vector<std::uint8_t> data(1024 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);

  // The reader starts only once the writer waits, so the write must wait.
  std::promise<void> first_wait;
  std::vector<std::uint8_t> got(data.size());
  std::thread reader([&] {
    first_wait.get_future().wait();
    std::error_code ec;
    asio::read(p.reader, asio::buffer(got), ec);
  });
  int waits = 0;
  int tries = 0;
  std::error_code result = asio::error::in_progress;
  auto wait = [&] {
    if (waits++ == 0) first_wait.set_value();
    return qvl::runtime::wait_for_room(p.writer);
  };
  auto after_try = [&] { ++tries; };
  auto body = [&]() -> asio::awaitable<void> {
    result = co_await qvl::runtime::write_ready(p.writer, data, wait, after_try);
  };
  asio::co_spawn(p.io, body(), asio::detached);
  p.io.run();
  if (waits == 0) first_wait.set_value();
  reader.join();
  EXPECT_FALSE(result) << result.message();
  EXPECT_GT(waits, 0);
  EXPECT_GT(tries, waits);
  EXPECT_TRUE(got == data);
}

TEST(SocketIo, APeerThatGoesEndsTheWriteWithItsError) {
  Pair p("127.0.91.6");
  p.reader.set_option(asio::socket_base::linger(true, 0));  // a reset, not a polite end
  std::vector<std::uint8_t> data(1024 * 1024, 0x5A);
  std::error_code result;
  auto wait = [&] {
    std::error_code ignored;
    p.reader.close(ignored);
    return qvl::runtime::wait_for_room(p.writer);
  };
  auto nothing = [] {};
  auto body = [&]() -> asio::awaitable<void> {
    result = co_await qvl::runtime::write_ready(p.writer, data, wait, nothing);
  };
  asio::co_spawn(p.io, body(), asio::detached);
  p.io.run();
  EXPECT_TRUE(result);
  EXPECT_FALSE(would_block(result));
}

}  // namespace
