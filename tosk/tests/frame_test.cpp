#include "tosk/frame.hpp"

#include <gtest/gtest.h>

namespace qvl::tosk {
namespace {

Bytes nal(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

TEST(HandleFrame, SortsMessagesByTheNalTypeBehindTheFirstStartCode) {
  struct Case {
    const char* name;
    Bytes message;
    bool forwarded;
  };
  const Case cases[] = {
      {"3-byte start code alone", nal({0, 0, 1}), false},
      {"4-byte start code alone", nal({0, 0, 0, 1}), false},
      {"one zero byte only", nal({0, 1, 0x65, 0xAA}), false},
      {"four zero bytes", nal({0, 0, 0, 0, 1, 0x65}), false},
      {"no start code", nal({0x65, 0x88, 0x84, 0x00}), false},
      {"SEI", nal({0, 0, 0, 1, 0x06, 0x05}), false},
      {"access unit delimiter", nal({0, 0, 1, 0x09, 0xF0}), false},
      {"IDR after 3-byte code", nal({0, 0, 1, 0x65, 0x88}), true},
      {"non-IDR after 4-byte code", nal({0, 0, 0, 1, 0x41, 0x9A}), true},
      {"low five bits only: 0x25 is type 5", nal({0, 0, 1, 0x25, 0x00}), true},
  };
  for (const auto& c : cases) {
    FrameSorter s;
    auto out = s.sort(c.message);
    EXPECT_EQ(out.frame.has_value(), c.forwarded) << c.name;
    EXPECT_FALSE(out.config.has_value()) << c.name;
    EXPECT_EQ(s.frame_counter, c.forwarded ? 1u : 0u) << c.name;
  }
}

TEST(HandleFrame, ParameterSetsGoOutOnceRightBeforeTheNextFrame) {
  FrameSorter s;
  const Bytes sps = nal({0, 0, 0, 1, 0x67, 0x42, 0x00});
  const Bytes pps = nal({0, 0, 0, 1, 0x68, 0xCE});
  const Bytes idr = nal({0, 0, 1, 0x65, 0x88, 0x80});
  EXPECT_FALSE(s.sort(sps).frame.has_value());
  EXPECT_FALSE(s.sort(pps).frame.has_value());
  auto out = s.sort(idr);
  Bytes joined = sps;
  joined.insert(joined.end(), pps.begin(), pps.end());
  ASSERT_TRUE(out.config.has_value());
  EXPECT_EQ(*out.config, (screenkit::VideoFrame{joined, 0, true, false}));
  ASSERT_TRUE(out.frame.has_value());
  EXPECT_EQ(*out.frame, (screenkit::VideoFrame{idr, 1, false, true}));
  EXPECT_EQ(out.result, FrameResult::Keyframe);
  EXPECT_TRUE(s.config_cache.empty());
}

TEST(HandleFrame, PtsCountsFramesAndConfigCarriesThePreviousCount) {
  FrameSorter s;
  const Bytes p = nal({0, 0, 1, 0x41, 0x01});
  EXPECT_EQ(s.sort(p).frame->pts, 1u);
  EXPECT_EQ(s.sort(p).frame->pts, 2u);
  s.sort(nal({0, 0, 1, 0x67, 0x01}));
  s.sort(nal({0, 0, 1, 0x06, 0x01}));  // SEI: dropped, no count
  auto out = s.sort(p);
  ASSERT_TRUE(out.config.has_value());
  EXPECT_EQ(out.config->pts, 2u);
  EXPECT_FALSE(out.config->keyframe);  // flushed by a non-key frame
  EXPECT_EQ(out.frame->pts, 3u);
  EXPECT_EQ(out.result, FrameResult::Plain);
}

TEST(ConfigCache, StaysWithinItsCapKeepingTheNewestMessages) {
  ConfigCache cache(10);
  const Bytes a = {1, 1, 1, 1};
  const Bytes b = {2, 2, 2, 2};
  const Bytes c = {3, 3, 3, 3};
  cache.append(a);
  cache.append(b);
  cache.append(c);  // 12 bytes would pass the cap: a goes
  EXPECT_EQ(cache.take(), Bytes({2, 2, 2, 2, 3, 3, 3, 3}));
  cache.append(Bytes(11, 9));  // larger than the cap alone: dropped
  EXPECT_TRUE(cache.empty());
}

TEST(ConfigCache, RepeatedParameterSetsWithoutFramesStayBounded) {
  FrameSorter s;
  Bytes sps(1000, 0x11);
  sps[0] = 0, sps[1] = 0, sps[2] = 1, sps[3] = 0x67;
  for (int i = 0; i < 1000; ++i) s.sort(sps);
  EXPECT_LE(s.config_cache.size(), CONFIG_CACHE_CAP);
  EXPECT_GE(s.config_cache.size(), CONFIG_CACHE_CAP - sps.size());
}

}  // namespace
}  // namespace qvl::tosk
