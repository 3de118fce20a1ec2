// One screen-stream frame on its way to the page, and the texts of the
// "video-frame" and "video-ended" events.
//
// Where a picture is put together, step by step, and why there (the page's
// files are in web/src/features/screen/):
// 1. "tosk": the link's fragments become whole messages, one NAL unit each
//    in start-code form (tosk/src/reassemble.cpp).
// 2. "tosk": each message is sorted by the type of its NAL unit, read from
//    the one byte behind the start code (tosk/src/frame.cpp). Parameter sets
//    are held and go out as one config frame right before the next frame;
//    IDR and non-IDR slices go out with a frame count as pts; the rest is
//    dropped. This stays in the back end because the link acts on it: a key
//    frame resets the back-off of its key-frame requests, any frame quiets
//    its stall watch. Nothing past the type byte is read.
//    "remote": the server's packets carry pts and both flags already; they
//    go on unread (remote/src/session.cpp), the plug-in does not know the
//    codec.
// 3. Both: one VideoFrame per "video-frame" event, in order (forwarder.hpp).
// 4. Page: a "remote" packet with length-prefixed NAL units is turned into
//    start-code form (stream-codec.ts), so the steps after it see one form.
// 5. Page: the slices of one picture, an event each from "tosk", are joined
//    into one chunk (picture-join.ts). A WebCodecs chunk must hold a whole
//    picture, and where a picture ends takes the slice headers and the
//    parameter sets, which the back end never parses;
//    so the event shapes stay as they are for both plug-ins.
// 6. Page: the last parameter-set block goes in front of every key frame
//    (screen-decoder.ts), so a decoder made anew (after an error) starts at
//    the next key frame without new parameter sets.
// 7. Page: whatever is dropped (a late slice, a picture known short, a
//    reference picture of the queue rule, a decoder error) asks for a key
//    frame: "tosk"'s request_keyframe, which the receive loop sends through
//    its back-off (tosk/src/receive_logic.cpp); "remote"'s control messages
//    have no such request. Until a key frame comes nothing is decoded, so
//    the canvas keeps the last good picture (screen-pipeline.ts).
// screen-pipeline.ts wires steps 4 to 7 together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::screenkit {

struct VideoFrame {
  std::vector<std::uint8_t> data;
  std::uint64_t pts = 0;
  bool is_config = false;
  bool keyframe = false;
  bool operator==(const VideoFrame&) const = default;
};

// {"pts":N,"is_config":b,"keyframe":b,"data":"base64"}
std::string video_frame_json(const VideoFrame& frame);
// {"logcat":"text"}
std::string video_ended_json(const std::string& logcat);

}  // namespace qvl::screenkit
