#include "runtime/owned_io.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using asio::ip::udp;
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The shape of a simulated peer: it owns the context and its thread, and
// the coroutines it spawns hold it.
struct Owner {
  qvl::runtime::OwnedIoContext io;
  udp::socket socket{io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::thread thread;

  static asio::awaitable<void> receive(std::shared_ptr<Owner> self) {
    std::array<char, 16> buffer{};
    udp::endpoint from;
    (void)co_await self->socket.async_receive_from(asio::buffer(buffer), from, as_tuple);
  }
  static asio::awaitable<void> sleep(std::shared_ptr<Owner> self) {
    asio::steady_timer timer(self->io, std::chrono::hours(1));
    (void)co_await timer.async_wait(as_tuple);
  }
};

TEST(OwnedIoContext, StoppedFramesThatHoldTheirOwnerAreFreed) {
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> alive = owner;
  asio::co_spawn(owner->io, Owner::receive(owner), asio::detached);
  asio::co_spawn(owner->io, Owner::sleep(owner), asio::detached);
  owner->thread = std::thread([o = owner] { o->io.run(); });
  // Stopped from outside while both coroutines wait; a handler posted
  // after the stop stays queued.
  asio::post(owner->io, [o = owner] { o->io.stop(); });
  owner->thread.join();
  asio::post(owner->io, [o = owner] {});
  EXPECT_GT(alive.use_count(), 1);  // the cycle: only the owner's io_context can free these

  owner->io.destroy_pending();
  EXPECT_EQ(alive.use_count(), 1);
  owner.reset();  // the socket goes after its context's shutdown, as in the context's own destructor
  EXPECT_TRUE(alive.expired());
}

}  // namespace
