#include "screenkit/contract.hpp"

namespace qvl::screenkit {

using toolkit::ArgDesc;
using toolkit::CommandDesc;
using toolkit::FieldDesc;
using toolkit::RecordDesc;
using toolkit::TypeDesc;
using toolkit::TypeKind;

namespace {

TypeDesc of(TypeKind kind) { return TypeDesc{kind, {}, {}}; }
TypeDesc record(const char* name) { return TypeDesc{TypeKind::Record, name, {}}; }
ArgDesc arg(const char* name, TypeKind kind, bool optional = false) { return ArgDesc{name, of(kind), optional}; }
CommandDesc command(const char* name, std::vector<ArgDesc> args, TypeDesc result, const char* doc = "") {
  return CommandDesc{name, true, std::move(args), std::move(result), doc};
}
FieldDesc field(const char* name, TypeKind kind, const char* doc = "") { return FieldDesc{name, of(kind), doc}; }
RecordDesc rec(const char* name, std::vector<FieldDesc> fields) {
  return RecordDesc{name, std::string("screenkit::") + name, std::move(fields), false, {}};
}

}  // namespace

std::vector<CommandDesc> screen_command_descriptions() {
  using K = TypeKind;
  const TypeDesc null = of(K::Null);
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

std::vector<RecordDesc> screen_record_descriptions() {
  using K = TypeKind;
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

}  // namespace qvl::screenkit
