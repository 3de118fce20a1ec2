// The texts both device plug-ins send the page: the connect answer and the
// screen events.
#include <gtest/gtest.h>

#include "screenkit/device_info.hpp"
#include "screenkit/video_frame.hpp"

namespace qvl::screenkit {
namespace {

TEST(DeviceInfo, SerializesKeysInOrderWithoutBlanks) {
  EXPECT_EQ(serialize_device_info({"192.168.4.1", 1080, 1920, "h264"}),
            R"({"device_name":"192.168.4.1","width":1080,"height":1920,"codec":"h264"})");
}

TEST(VideoEvents, PayloadsHaveTheirKeysInOrderWithoutBlanks) {
  EXPECT_EQ(video_frame_json(VideoFrame{{0, 0, 1}, 7, true, false}),
            R"({"pts":7,"is_config":true,"keyframe":false,"data":"AAAB"})");
  EXPECT_EQ(video_ended_json("alıcı kapandı"), "{\"logcat\":\"alıcı kapandı\"}");
  EXPECT_EQ(video_ended_json("a\"b\\\n"), R"({"logcat":"a\"b\\\n"})");
  EXPECT_EQ(video_ended_json(""), R"({"logcat":""})");
}

}  // namespace
}  // namespace qvl::screenkit
