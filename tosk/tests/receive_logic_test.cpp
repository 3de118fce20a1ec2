#include "tosk/receive_logic.hpp"

#include <gtest/gtest.h>

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;

// Drives the logic the way the receive loop does, with a hand-moved clock.
// Delivered messages whose first byte is 'K' count as forwarded key frames.
struct Harness {
  Clock::time_point t0 = Clock::time_point{} + 1000s;
  Clock::time_point now = t0;
  ReceiveLogic logic{t0};
  std::vector<ToskMessage> sent;
  std::vector<Bytes> delivered;
  std::vector<std::string> order;  // "send:N", "send:K", "deliver"
  std::optional<std::string> ended;
  bool queue_closed = false;
  Clock::duration delivery_takes{0};  // how long each hand-over waits for room

  void at(Clock::duration since_start) { now = t0 + since_start; }
  void run() {
    while (auto e = logic.next(now)) {
      switch (e->kind) {
        case LoopEffect::Kind::Send:
          order.push_back(std::holds_alternative<Nack>(e->message) ? "send:N" : "send:K");
          sent.push_back(e->message);
          break;
        case LoopEffect::Kind::Deliver:
          order.push_back("deliver");
          delivered.push_back(e->frame);
          now += delivery_takes;
          logic.delivered(now, queue_closed ? FrameResult::QueueClosed
                                            : (e->frame[0] == 'K' ? FrameResult::Keyframe : FrameResult::Plain));
          break;
        case LoopEffect::Kind::End:
          ended = e->text;
          break;
      }
    }
  }
  void fragment(std::uint32_t id, std::uint16_t index, std::uint16_t count, char kind = 'P') {
    logic.on_datagram(now, encode_tosk_message(VideoFragment{id, index, count, {static_cast<std::uint8_t>(kind)}}));
    run();
  }
  void datagram(const ToskMessage& m) {
    logic.on_datagram(now, encode_tosk_message(m));
    run();
  }
  void tick() {
    logic.on_tick(now);
    run();
  }
  std::size_t keyframe_requests() const {
    std::size_t n = 0;
    for (auto& m : sent) n += std::holds_alternative<KeyframeRequest>(m);
    return n;
  }
  std::size_t nacks_for(std::uint32_t id) const {
    std::size_t n = 0;
    for (auto& m : sent) n += std::holds_alternative<Nack>(m) && std::get<Nack>(m).id == id;
    return n;
  }
};

TEST(ReceiveLogic, SilenceEndsTheStreamAfterMoreThanTenSeconds) {
  Harness h;
  h.at(10s);
  h.tick();  // counts from the start; exactly 10 s is not yet more
  EXPECT_FALSE(h.ended);
  h.at(10s + 1ms);
  h.tick();
  EXPECT_EQ(h.ended, std::optional<std::string>("akış zaman aşımı (5 sn paket yok)"));
}

TEST(ReceiveLogic, AnyDatagramKeepsTheLinkAliveAndChangesNothingElse) {
  Harness h;
  h.at(9s);
  h.datagram(Heartbeat{});
  h.datagram(Config{1, 2});
  h.logic.on_datagram(h.now, Bytes{1, 2, 3});  // not a TOSK datagram
  h.run();
  h.at(19s);
  h.tick();
  EXPECT_FALSE(h.ended);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_FALSE(h.logic.reassembler().max_seen().has_value());
  h.at(19s + 1ms);
  h.tick();
  EXPECT_TRUE(h.ended);
}

// A hand-over that waits for room in a full video queue keeps the loop from
// reading: that time is not silence, the limit counts on from its end.
TEST(ReceiveLogic, SilenceDoesNotCountWhileAHandOverWaits) {
  Harness h;
  h.at(1s);
  h.delivery_takes = SILENCE_LIMIT + 2s;
  h.fragment(0, 0, 1);
  h.delivery_takes = 0s;
  const auto back = h.now;  // reading again from here
  h.tick();
  EXPECT_FALSE(h.ended);
  h.now = back + SILENCE_LIMIT;
  h.tick();
  EXPECT_FALSE(h.ended);
  h.now = back + SILENCE_LIMIT + 1ms;
  h.tick();
  EXPECT_EQ(h.ended, std::optional<std::string>(END_SILENCE));
}

TEST(ReceiveLogic, NoKeyframeRequestAtStartUp) {
  Harness h;
  for (int i = 0; i < 50; ++i) {
    h.at(i * 30ms);
    h.tick();
  }
  h.fragment(0, 0, 1, 'K');
  for (int i = 50; i < 100; ++i) {
    h.at(i * 30ms);
    h.tick();
  }
  EXPECT_TRUE(h.sent.empty());
  EXPECT_EQ(h.delivered.size(), 1u);
}

TEST(ReceiveLogic, EachMissingIdGetsAtMostFourNacksAndIsForgottenWhenPassed) {
  Harness h;
  h.fragment(1, 0, 1);
  h.fragment(3, 0, 2);  // 2 missing whole, 3 missing fragment 1
  for (int i = 1; i <= 5; ++i) {
    h.at(i * 30ms);
    h.tick();
  }
  EXPECT_EQ(h.nacks_for(2), 4u);
  // max_seen, which the reassembler never lists, too: nothing came after it for a tick.
  EXPECT_EQ(h.nacks_for(3), 4u);
  EXPECT_EQ(std::get<Nack>(h.sent[0]), (Nack{2, {}}));
  EXPECT_EQ(std::get<Nack>(h.sent[1]), (Nack{3, {1}}));
  h.fragment(2, 0, 1);
  h.at(6 * 30ms);
  h.tick();
  EXPECT_FALSE(h.logic.nack_tries(2).has_value());
}

// A message of 65,535 fragments with one present: listing every missing index
// would make a Nack of 131 KB, more than a UDP datagram can carry.
TEST(ReceiveLogic, NackThatWouldNotFitOneDatagramAsksForTheFirstIndexesThenTheRest) {
  Harness h;
  h.fragment(0, 0, 1);
  h.fragment(1, 0, 65535);
  h.fragment(2, 0, 1);
  auto last_nack = [&] {
    for (auto it = h.sent.rbegin(); it != h.sent.rend(); ++it)
      if (auto* n = std::get_if<Nack>(&*it)) return *n;
    ADD_FAILURE() << "no Nack sent";
    return Nack{};
  };
  h.at(30ms);
  h.tick();
  auto first = last_nack();
  EXPECT_LE(encode_tosk_message(first).size(), 65507u);
  ASSERT_EQ(first.indexes.size(), MAX_NACK_INDEXES);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.indexes.front(), 1);
  EXPECT_EQ(first.indexes.back(), MAX_NACK_INDEXES);
  for (std::uint16_t i : first.indexes) h.fragment(1, i, 65535);
  h.at(60ms);
  h.tick();
  auto second = last_nack();
  EXPECT_LE(encode_tosk_message(second).size(), 65507u);
  ASSERT_FALSE(second.indexes.empty());
  EXPECT_EQ(second.indexes.front(), MAX_NACK_INDEXES + 1);
  EXPECT_EQ(h.nacks_for(1), 2u);
}

TEST(ReceiveLogic, GapClosingWithinGraceCausesNoSkip) {
  Harness h;
  h.fragment(1, 0, 1);
  h.fragment(3, 0, 1);  // 2 missing, 3 waiting
  h.at(30ms);
  h.tick();
  ASSERT_TRUE(h.logic.gap_since().has_value());
  h.at(200ms);
  h.fragment(2, 0, 1);  // the resent message closes the gap
  EXPECT_EQ(h.delivered.size(), 3u);
  h.at(230ms);
  h.tick();
  EXPECT_FALSE(h.logic.gap_since().has_value());
  EXPECT_EQ(h.logic.reassembler().skipped(), 0u);
  EXPECT_EQ(h.keyframe_requests(), 0u);
}

TEST(ReceiveLogic, GapLongerThanGraceIsSkippedWithOneKeyframeRequest) {
  Harness h;
  h.fragment(1, 0, 1);
  h.fragment(3, 0, 1);
  h.fragment(4, 0, 1);
  h.at(30ms);
  h.tick();  // gap first seen at 30 ms
  h.at(280ms);
  h.tick();  // exactly 250 ms: not more
  EXPECT_EQ(h.delivered.size(), 1u);
  h.at(281ms);
  h.tick();
  EXPECT_EQ(h.delivered.size(), 3u);
  EXPECT_EQ(h.logic.reassembler().skipped(), 1u);
  EXPECT_EQ(h.keyframe_requests(), 1u);
  // The request follows the messages behind the gap.
  EXPECT_EQ(h.order.back(), "send:K");
}

TEST(ReceiveLogic, JumpOnInsertRequestsAKeyframeBeforeTheMessagesGoOut) {
  Harness h;
  h.fragment(1, 0, 1);
  for (std::uint32_t id = 3; id <= 32; ++id) h.fragment(id, 0, 1);  // 30 waiting behind 2
  EXPECT_EQ(h.delivered.size(), 1u);
  h.order.clear();
  h.fragment(33, 0, 1);
  ASSERT_EQ(h.order.size(), 32u);
  EXPECT_EQ(h.order.front(), "send:K");
  EXPECT_EQ(h.logic.reassembler().skipped(), 1u);
}

TEST(ReceiveLogic, BackoffSpacingDoublesToThreeSecondsAndResetsOnAKeyframe) {
  KeyframeBackoff b(Clock::time_point{});
  std::vector<Clock::duration> gaps;
  Clock::time_point last{}, t{};
  ASSERT_TRUE(b.request(t));
  for (int ms = 1; ms <= 20000; ++ms) {
    t = Clock::time_point{} + std::chrono::milliseconds(ms);
    if (b.request(t)) {
      gaps.push_back(t - last);
      last = t;
    }
    if (gaps.size() == 6) break;
  }
  const std::vector<Clock::duration> want = {300ms, 600ms, 1200ms, 2400ms, 3000ms, 3000ms};
  EXPECT_EQ(gaps, want);

  // A forwarded key frame brings the spacing back for the requests after the
  // current deadline.
  Harness h;
  h.fragment(1, 0, 1);
  h.fragment(3, 0, 1);
  h.at(30ms);
  h.tick();
  h.at(300ms);
  h.tick();  // skip of 2: request at 300 ms, next allowed at 600 ms, interval 600 ms
  EXPECT_EQ(h.keyframe_requests(), 1u);
  EXPECT_EQ(h.logic.backoff().interval, 600ms);
  h.fragment(4, 0, 1, 'K');
  EXPECT_EQ(h.logic.backoff().interval, 300ms);
  EXPECT_EQ(h.logic.backoff().deadline, h.t0 + 600ms);
}

TEST(ReceiveLogic, TwoTriggersWithinOneIntervalSendOneRequest) {
  Harness h;
  h.fragment(1, 0, 1);
  h.fragment(3, 0, 1);
  h.fragment(5, 0, 1);
  h.at(30ms);
  h.tick();
  h.at(290ms);
  h.tick();  // skips 2, request
  h.at(320ms);
  h.tick();  // gap at 4 first seen
  h.at(580ms);
  h.tick();  // skips 4: still inside the 300 ms interval
  EXPECT_EQ(h.logic.reassembler().skipped(), 2u);
  EXPECT_EQ(h.keyframe_requests(), 1u);
  // The refused trigger is kept: it goes out at the first tick the back-off allows.
  h.at(589ms);
  h.tick();
  EXPECT_EQ(h.keyframe_requests(), 1u);
  h.at(590ms);
  h.tick();
  EXPECT_EQ(h.keyframe_requests(), 2u);
  EXPECT_FALSE(h.logic.keyframe_pending());
}

TEST(ReceiveLogic, KeptTriggerGoesOutUnlessAKeyframeIsForwardedAfterIt) {
  // The page asks twice: the first goes out, the second (refused) is kept.
  Harness h;
  h.fragment(1, 0, 1, 'K');  // a key frame before the loss mends nothing of it
  h.logic.on_keyframe_wanted(h.now);
  h.run();
  h.at(100ms);
  h.logic.on_keyframe_wanted(h.now);
  h.run();
  EXPECT_EQ(h.keyframe_requests(), 1u);
  EXPECT_TRUE(h.logic.keyframe_pending());
  h.at(300ms);
  h.fragment(2, 0, 1);
  h.tick();
  EXPECT_EQ(h.keyframe_requests(), 2u);

  // A key frame forwarded after the kept trigger answers it.
  Harness k;
  k.logic.on_keyframe_wanted(k.now);
  k.run();
  k.at(100ms);
  k.logic.on_keyframe_wanted(k.now);
  k.run();
  k.at(150ms);
  k.fragment(1, 0, 1, 'K');
  EXPECT_FALSE(k.logic.keyframe_pending());
  k.at(330ms);
  k.tick();
  EXPECT_EQ(k.keyframe_requests(), 1u);
}

TEST(ReceiveLogic, IncompleteLastMessageIsAskedForOnceTheStreamIsStillForATick) {
  Harness h;
  h.fragment(1, 0, 1);
  h.fragment(2, 0, 3);
  h.fragment(2, 2, 3);  // the last message begun, fragment 1 lost; nothing follows
  h.at(29ms);
  h.tick();
  EXPECT_EQ(h.nacks_for(2), 0u);  // still arriving, for all the loop can tell
  for (int i = 0; i < 6; ++i) {
    h.at(30ms + i * 30ms);
    h.tick();
  }
  EXPECT_EQ(h.nacks_for(2), 4u);
  EXPECT_EQ(std::get<Nack>(h.sent.front()), (Nack{2, {1}}));
  h.fragment(2, 1, 3);
  EXPECT_EQ(h.delivered.size(), 2u);
}

TEST(ReceiveLogic, StallWithMissingFragmentsRequestsAKeyframe) {
  Harness h;
  h.fragment(1, 0, 1);
  h.fragment(2, 0, 3);
  h.fragment(3, 0, 1);  // 2 incomplete, 3 waiting: missing lists 2
  h.at(490ms);
  h.fragment(2, 1, 3);  // traffic, but no whole message
  h.at(500ms);
  h.tick();
  EXPECT_EQ(h.keyframe_requests(), 0u);  // exactly 500 ms since the last frame
  h.at(501ms);
  h.tick();  // the gap is only 1 ms old: this request is the stall's
  EXPECT_EQ(h.keyframe_requests(), 1u);
  EXPECT_EQ(h.logic.reassembler().skipped(), 0u);
}

TEST(ReceiveLogic, StallWithoutMissingEntriesSendsNothing) {
  Harness h;
  h.fragment(1, 0, 1);
  h.at(900ms);
  h.tick();
  EXPECT_TRUE(h.sent.empty());
}

TEST(ReceiveLogic, ClosedQueueEndsTheLoopAndDropsTheRest) {
  Harness h;
  h.fragment(1, 0, 1);
  for (std::uint32_t id = 3; id <= 32; ++id) h.fragment(id, 0, 1);
  h.queue_closed = true;
  h.fragment(2, 0, 1);  // 31 messages ready at once
  EXPECT_EQ(h.ended, std::optional<std::string>("alıcı kapandı"));
  EXPECT_EQ(h.delivered.size(), 2u);  // message 1 earlier, then 2 was refused
  h.at(30ms);
  h.tick();
  EXPECT_EQ(h.delivered.size(), 2u);
}

TEST(ReceiveLogic, ReceiveErrorEndsWithItsText) {
  Harness h;
  h.logic.on_receive_error("Connection refused (os error 111)");
  h.run();
  EXPECT_EQ(h.ended, std::optional<std::string>("recv hatası: Connection refused (os error 111)"));
}

TEST(ReceiveLogic, LateTickDelaysTheFollowingOnes) {
  Harness h;
  EXPECT_EQ(h.logic.next_tick(), h.t0);  // first tick at once
  h.tick();
  EXPECT_EQ(h.logic.next_tick(), h.t0 + 30ms);
  h.at(100ms);  // late
  h.tick();
  EXPECT_EQ(h.logic.next_tick(), h.t0 + 130ms);
}

}  // namespace
}  // namespace qvl::tosk
