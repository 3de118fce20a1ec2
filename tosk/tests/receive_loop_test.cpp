// The receive loop task itself on a one-thread io_context run by the test,
// with a hand-moved clock and a controller's socket on loopback: what it
// reads before a tick acts, and when silence counts.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bounded_queue.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "tosk/client.hpp"
#include "tosk/link_socket.hpp"
#include "tosk/receive_logic.hpp"

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

// The loop runs only inside settle(), so the test decides what waits in the
// socket when the loop next looks, and where the clock stands then.
struct LoopRig {
  runtime::ManualClock clock;  // outlives the loop's timers
  asio::io_context io;
  udp::socket peer{io};
  std::shared_ptr<LinkSocket> link;
  std::optional<runtime::Receiver<screenkit::VideoFrame>> frames;
  std::optional<runtime::OneShotReceiver<std::string>> end;
  runtime::TaskHandle task;

  LoopRig() {
    peer.open(udp::v4());
    peer.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto opened = LinkSocket::open(io.get_executor(), peer.local_endpoint());
    EXPECT_TRUE(opened) << opened.error();
    link = std::move(opened.value());
    peer.connect(udp::endpoint(asio::ip::address_v4::loopback(), link->socket().local_endpoint().port()));
    auto [frames_tx, frames_rx] = runtime::make_bounded_queue<screenkit::VideoFrame>(VIDEO_QUEUE_SLOTS);
    auto [end_tx, end_rx] = runtime::make_oneshot<std::string>();
    frames.emplace(std::move(frames_rx));
    end.emplace(std::move(end_rx));
    task = runtime::spawn_task(
        link->strand(),
        [l = link, tx = std::move(frames_tx), e = std::move(end_tx), c = &clock](runtime::AbortToken abort) mutable {
          return receive_loop(l, std::move(tx), std::move(e), abort, *c);
        },
        "test receive loop");
    settle();  // the first tick, at once, on an empty socket
  }
  ~LoopRig() {
    task.abort();
    settle();
  }

  // Runs the loop until it waits for something the test has to give.
  void settle() {
    for (int i = 0; i < 1000; ++i) {
      io.restart();
      if (io.poll() == 0) return;
    }
  }
  // Puts a datagram into the link's socket; the loop sees it at the next settle().
  void send(const ToskMessage& m) {
    peer.send(asio::buffer(encode_tosk_message(m)));
    const auto limit = std::chrono::steady_clock::now() + 2s;
    while (link->socket().available() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  }
  // One whole message of one fragment: a non-key slice carrying its id.
  void frame(std::uint32_t id) {
    send(VideoFragment{id, 0, 1, {0, 0, 1, 0x41, static_cast<std::uint8_t>(id)}});
  }
  // What the loop has sent to the controller so far.
  std::vector<ToskMessage> sent() {
    std::vector<ToskMessage> out;
    peer.non_blocking(true);
    std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE);
    for (;;) {
      std::error_code ec;
      const auto n = peer.receive(asio::buffer(buffer), 0, ec);
      if (ec) break;
      if (auto m = decode_tosk_message(ByteView(buffer.data(), n))) out.push_back(*m);
    }
    return out;
  }
  // The ids of the frames in the video queue, taken out of it.
  std::vector<std::uint32_t> taken() {
    std::vector<std::uint32_t> out;
    while (auto f = frames->try_recv()) out.push_back(f->data.back());
    return out;
  }
};

std::vector<std::uint32_t> ids(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (auto id = from; id < to; ++id) out.push_back(id);
  return out;
}

// Message 1 is missing when the tick comes. Waiting unread in the socket, it
// is read before the tick and nothing is asked for; lost, the tick asks for
// it at once. Sixteen rounds, so a loop that let the tick go first half the
// time could not pass by luck.
TEST(ReceiveLoop, FragmentWaitingWhenTheTickComesIsReadNotAskedFor) {
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "lost" : "waiting in the socket");
    LoopRig rig;
    std::size_t nacks = 0;
    for (std::uint32_t round = 0; round < 16; ++round) {
      const std::uint32_t first = 3 * round;
      rig.frame(first);
      rig.frame(first + 2);
      rig.settle();  // between ticks: read at once, and the gap is known
      if (!lost) rig.frame(first + 1);
      rig.clock.advance(TICK_INTERVAL);
      rig.settle();
      for (auto& m : rig.sent()) {
        auto* nack = std::get_if<Nack>(&m);
        ASSERT_NE(nack, nullptr);
        EXPECT_EQ(*nack, (Nack{first + 1, {}}));
        ++nacks;
      }
      if (lost) break;  // the rest would be a skipped gap and a key-frame request
      ASSERT_EQ(rig.taken(), (std::vector<std::uint32_t>{first, first + 1, first + 2}));
    }
    EXPECT_EQ(nacks, lost ? 1u : 0u);
  }
}

// A flood of datagrams waiting when the tick is due: the tick acts after
// MAX_READS_BEFORE_TICK of them, not only once the socket is empty.
TEST(ReceiveLoop, AFloodWaitingInTheSocketDoesNotHoldTheTickBack) {
  LoopRig rig;
  rig.frame(0);
  rig.frame(2);
  rig.settle();
  for (std::size_t i = 0; i < MAX_READS_BEFORE_TICK; ++i) rig.send(Heartbeat{});
  rig.frame(1);
  rig.clock.advance(TICK_INTERVAL);
  rig.settle();
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], ToskMessage(Nack{1, {}}));
  EXPECT_EQ(rig.taken(), ids(0, 3));  // and then read as well
}

// Held in the hand-over to a full video queue for longer than the silence
// limit, the loop does not count that time as silence; once it can read
// again, the limit counts from there.
TEST(ReceiveLoop, SilenceCountsOnlyWhileTheLoopCouldRead) {
  LoopRig rig;
  for (std::uint32_t id = 0; id <= VIDEO_QUEUE_SLOTS; ++id) rig.frame(id);
  rig.settle();  // 30 frames queued, the loop waits with the 31st
  rig.clock.advance(SILENCE_LIMIT + 1s);
  rig.settle();
  ASSERT_EQ(rig.frames->try_recv()->data.back(), 0u);  // room again
  rig.settle();
  EXPECT_FALSE(rig.end->try_take().has_value());
  EXPECT_FALSE(rig.task.finished());
  EXPECT_EQ(rig.taken(), ids(1, VIDEO_QUEUE_SLOTS + 1));

  rig.clock.advance(SILENCE_LIMIT);
  rig.settle();
  EXPECT_FALSE(rig.end->try_take().has_value());  // exactly the limit is not more
  rig.clock.advance(TICK_INTERVAL);
  rig.settle();
  EXPECT_EQ(rig.end->try_take(), std::optional<std::string>(END_SILENCE));
}

}  // namespace
}  // namespace qvl::tosk
