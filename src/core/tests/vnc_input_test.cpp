/*
 * Tests the path from the page's mouse payloads to pointer events. on_mouse_event parses a payload
 * and puts it in a bounded backlog, and a forwarder coroutine moves it from there into a bounded
 * queue that the receiver reads. The forwarder runs only when the test polls the io_context, so
 * each test decides exactly when events move. The last two arguments of create are the queue's
 * capacity and the backlog's limit.
 */
#include "app/core/vnc_input.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>

namespace qvl::app {
namespace {

std::string payload(int x, int y, int buttons) {
  return "{\"offset_x\":" + std::to_string(x) + ",\"offset_y\":" + std::to_string(y) +
         ",\"buttons\":" + std::to_string(buttons) + "}";
}

// Takes events until none is left. Each one taken frees a place that the forwarder can fill only
// when polled, so an empty queue is polled and tried once more before it counts as drained.
std::vector<PointerEvent> drain(runtime::Receiver<PointerEvent>& rx, asio::io_context& io) {
  std::vector<PointerEvent> out;
  for (;;) {
    io.poll();
    auto e = rx.try_recv();
    if (!e) {
      io.poll();
      e = rx.try_recv();
      if (!e) return out;
    }
    out.push_back(*e);
  }
}

// Bits 1 and 2 change places, bit 0 stays and higher bits are dropped. 3 (bits 0 and 1) becomes 5,
// and 300, which is 256+32+8+4, keeps only its 4 and becomes 2.
TEST(app_vnc_input, ButtonMapping) {
  struct Case {
    std::uint16_t buttons;
    std::uint8_t mask;
  };
  for (auto c : {Case{0, 0}, Case{1, 1}, Case{2, 4}, Case{4, 2}, Case{3, 5}, Case{7, 7}, Case{8, 0}, Case{16, 0},
                 Case{300, 2}, Case{65535, 7}}) {
    EXPECT_EQ(remap_buttons(c.buttons), c.mask) << c.buttons;
  }
}

TEST(app_vnc_input, PayloadsBecomePointerEventsInOrder) {
  asio::io_context io;
  auto [feed, rx] = VncInputFeed::create(io.get_executor(), 4, 16);
  feed->on_mouse_event(payload(1023, 639, 1));
  feed->on_mouse_event(R"({"offset_x":12.5,"offset_y":1,"buttons":1})");  // ignored
  feed->on_mouse_event(R"({"offset_x":1,"offset_y":-1,"buttons":1})");    // ignored
  feed->on_mouse_event("not json");                                        // ignored
  // The array form is accepted too, with the fields in the order x, y, buttons; buttons 2 arrives
  // as mask 4.
  feed->on_mouse_event("[5,6,2]");
  // More than the queue holds: the rest waits in order, none overtakes.
  for (int i = 0; i < 10; ++i) feed->on_mouse_event(payload(i, 0, i % 2));
  auto got = drain(rx, io);
  // Two valid events and the ten of the loop. All twelve sit in the backlog before the first poll,
  // which its limit of 16 allows.
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], (PointerEvent{1023, 639, 1}));
  EXPECT_EQ(got[1], (PointerEvent{5, 6, 4}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i) + 2], (PointerEvent{static_cast<std::uint16_t>(i), 0, static_cast<std::uint8_t>(i % 2)}));
}

TEST(app_vnc_input, AFullQueueHoldsBackTheNextEventUntilOneIsTaken) {
  asio::io_context io;
  auto [feed, rx] = VncInputFeed::create(io.get_executor(), 2, 16);
  for (int i = 1; i <= 3; ++i) feed->on_mouse_event(payload(i, 0, 0));
  io.poll();
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx.try_recv()->x, 1);
  // Taking event 1 made room, but event 3 enters the queue only once the forwarder runs again.
  io.poll();
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx.try_recv()->x, 2);
  EXPECT_EQ(rx.try_recv()->x, 3);
}

TEST(app_vnc_input, BacklogIsBounded) {
  asio::io_context io;
  auto [feed, rx] = VncInputFeed::create(io.get_executor(), 1, 2);
  for (int i = 1; i <= 10; ++i) feed->on_mouse_event(payload(i, 0, 0));  // the forwarder has not run yet
  auto got = drain(rx, io);
  // With no poll in between, the backlog of 2 is full after events 1 and 2. Later events are
  // dropped, not the older ones, and the free queue place does not help.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].x, 1);
  EXPECT_EQ(got[1].x, 2);
}

TEST(app_vnc_input, DiscardDropsEverythingQueuedOrOnItsWay) {
  asio::io_context io;
  auto [feed, rx] = VncInputFeed::create(io.get_executor(), 2, 8);
  for (int i = 1; i <= 5; ++i) feed->on_mouse_event(payload(i, 0, 1));
  io.poll();  // 1 and 2 queued, 3 waiting for room, 4 and 5 in the backlog
  ASSERT_EQ(rx.size(), 2u);
  // Stays empty until the coroutine finishes, which tells "not done yet" apart from a count of
  // zero.
  std::optional<std::size_t> dropped;
  // Named captures: clang 14 cannot capture structured bindings.
  asio::co_spawn(
      io, [&dropped, &f = feed, &r = rx]() -> asio::awaitable<void> { dropped = co_await f->discard_pending(r); },
      asio::detached);
  io.poll();
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, 3u);
  // The feed must remain usable after a discard: event 6 arrives, and none of the first five comes
  // before it.
  feed->on_mouse_event(payload(6, 0, 0));
  auto got = drain(rx, io);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 6);
}

TEST(app_vnc_input, ForwarderEndsWhenTheFeedIsGone) {
  asio::io_context io;
  auto [feed, rx] = VncInputFeed::create(io.get_executor(), 2, 8);
  feed->on_mouse_event(payload(1, 0, 0));
  // Releasing the feed before the first poll must not lose the event it had already accepted; the
  // forwarder delivers it and then ends.
  feed.reset();
  io.poll();
  EXPECT_EQ(rx.try_recv()->x, 1);
  EXPECT_TRUE(io.stopped());  // no work left: the forwarder has returned
}

}  // namespace
}  // namespace qvl::app
