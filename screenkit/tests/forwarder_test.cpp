// The forwarder and the held config frame without a peer: frames put into
// the queue by hand, a fake host as the page.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "screenkit/forwarder.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"

namespace qvl::screenkit {
namespace {

VideoFrame frame(std::uint64_t pts, bool config = false) { return VideoFrame{{0, 0, 1, 0x65}, pts, config, false}; }

TEST(OfferFrame, AFullQueueDropsFramesButHoldsTheNewestConfigAheadOfThem) {
  auto [tx, rx] = runtime::make_bounded_queue<VideoFrame>(1);
  PendingConfig pending;
  offer_frame(tx, pending, frame(1));        // room: queued
  offer_frame(tx, pending, frame(2, true));  // full: held
  offer_frame(tx, pending, frame(3));        // full: dropped
  offer_frame(tx, pending, frame(4, true));  // full: replaces the held one
  EXPECT_EQ(pending.dropped.load(), 3u);
  ASSERT_TRUE(pending.frame);
  EXPECT_EQ(pending.frame->pts, 4u);

  EXPECT_EQ(rx.try_recv()->pts, 1u);
  offer_frame(tx, pending, frame(5));  // the held config takes the room first
  EXPECT_FALSE(pending.frame);
  EXPECT_EQ(rx.try_recv()->pts, 4u);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(pending.dropped.load(), 4u);
}

struct ForwarderRun {
  shell::testing::FakeHost host{shell::Builder()};
  std::shared_ptr<std::atomic<bool>> ending = std::make_shared<std::atomic<bool>>(false);

  // Runs the forwarder over `queued` (then closed) until it returns.
  void run(std::vector<VideoFrame> queued, std::shared_ptr<PendingConfig> pending, std::optional<std::string> end) {
    auto [tx, rx] = runtime::make_bounded_queue<VideoFrame>(queued.size() + 1);
    for (auto& f : queued) ASSERT_TRUE(tx.try_send(f));
    tx.close();
    auto [end_tx, end_rx] = runtime::make_oneshot<std::string>();
    if (end) end_tx.send(std::move(*end));
    end_tx = {};  // without a text: dropped
    asio::co_spawn(host.app().executor(),
                   video_forwarder(host.app(), std::move(rx), std::move(pending), std::move(end_rx), ending, {}),
                   asio::use_future)
        .get();
  }

  std::vector<std::uint64_t> frame_pts() {
    std::vector<std::uint64_t> out;
    for (auto& e : host.events()) {
      if (e.event == "video-frame") out.push_back(e.payload["pts"].get<std::uint64_t>());
    }
    return out;
  }

  // The screen's events only (settle() sends a marker of its own).
  std::vector<std::string> video_event_names() {
    std::vector<std::string> out;
    for (auto& e : host.events()) {
      if (e.event.starts_with("video-")) out.push_back(e.event);
    }
    return out;
  }
};

TEST(VideoForwarder, SendsEveryFrameThenAConfigHeldToTheEndThenTheEndText) {
  ForwarderRun r;
  auto pending = std::make_shared<PendingConfig>();
  pending->frame = frame(3, true);
  r.run({frame(1), frame(2)}, pending, "alıcı kapandı");
  auto events = r.host.wait_events(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(r.frame_pts(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(events[2].payload["is_config"], true);
  EXPECT_EQ(events[3].event, "video-ended");
  EXPECT_EQ(events[3].payload.dump(), R"({"logcat":"alıcı kapandı"})");
}

TEST(VideoForwarder, WithoutAHeldConfigAnEndWithoutTextIsEmpty) {
  ForwarderRun r;
  r.run({frame(1)}, nullptr, std::nullopt);
  auto events = r.host.wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(r.frame_pts(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(events[1].payload.dump(), R"({"logcat":""})");
}

TEST(VideoForwarder, AnEndingLinkSendsNothing) {
  ForwarderRun r;
  r.ending->store(true);
  r.run({frame(1)}, nullptr, "alıcı kapandı");
  ASSERT_TRUE(r.host.settle());
  EXPECT_EQ(r.video_event_names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qvl::screenkit
