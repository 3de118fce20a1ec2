#include "screenkit/contract.hpp"

namespace qvl::screenkit {

std::vector<toolkit::CommandDesc> screen_command_descriptions() {
  using namespace toolkit::describe;
  using K = toolkit::TypeKind;
  const auto null = of(K::Null);
  return {
      command("connect_device",
              {arg("serial", K::Text), arg("max_size", K::U16, true), arg("max_fps", K::U8, true),
               arg("video_bit_rate", K::U32, true)},
              record("DeviceInfo"), "Connects the screen link; the video then arrives as \"video-frame\" events."),
      command("disconnect_device", {}, null),
      command("inject_touch",
              {arg("action", K::U8), arg("x", K::I32), arg("y", K::I32), arg("screen_w", K::U16),
               arg("screen_h", K::U16)},
              null),
      command("inject_keycode", {arg("action", K::U8), arg("keycode", K::U32), arg("metastate", K::U32)}, null),
      command("inject_scroll",
              {arg("x", K::I32), arg("y", K::I32), arg("screen_w", K::U16), arg("screen_h", K::U16),
               arg("hscroll", K::F32), arg("vscroll", K::F32)},
              null),
      command("inject_hid_keyboard", {arg("modifier", K::U8), arg("keycodes", K::Bytes)}, null),
      command("create_uhid_keyboard", {}, null),
  };
}

std::vector<toolkit::RecordDesc> screen_record_descriptions() {
  using namespace toolkit::describe;
  using K = toolkit::TypeKind;
  auto rec = [](const char* name, std::vector<toolkit::FieldDesc> fields) {
    return record_in("screenkit::", name, std::move(fields));
  };
  return {
      rec("DeviceInfo", {field("device_name", K::Text), field("width", K::U32, "device pixels"),
                         field("height", K::U32, "device pixels"), field("codec", K::Text)}),
      rec("VideoFrameEvent", {field("pts", K::U64), field("is_config", K::Bool), field("keyframe", K::Bool),
                              field("data", K::Text, "the encoded bytes, base64")}),
      rec("VideoEndedEvent", {field("logcat", K::Text)}),
  };
}

std::vector<toolkit::EventDesc> screen_event_descriptions() {
  return {{"video-frame", "VideoFrameEvent"}, {"video-ended", "VideoEndedEvent"}};
}

std::string connect_device_serial(const toolkit::ArgReader& args) {
  auto serial = args.text("serial");
  (void)args.optional_integer<std::uint16_t>("maxSize");
  (void)args.optional_integer<std::uint8_t>("maxFps");
  (void)args.optional_integer<std::uint32_t>("videoBitRate");
  return serial;
}

}  // namespace qvl::screenkit
