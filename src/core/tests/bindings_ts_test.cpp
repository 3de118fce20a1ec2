/*
 * Checks the generated TypeScript by searching it for exact pieces, white space and line ends
 * included, so a change in layout fails as well as a change in meaning. The first test renders the
 * application's real contract; the second renders two hand-made plug-ins that differ just enough
 * to show which commands are shared.
 */
#include "app/core/bindings_ts.hpp"

#include <gtest/gtest.h>

namespace qvl::app {
namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(app_bindings_ts, RendersTheContract) {
  std::string ts = render_bindings_ts(make_bindings_builder(), record_descriptions());
  EXPECT_TRUE(has(ts, "import { invoke, listen, once, emit, type EventCallback, type UnlistenFn } from \"./ipc\";"));
  EXPECT_TRUE(has(ts, "export type CommandResult<T> = { status: \"ok\"; data: T } | { status: \"error\"; error: string };"));
  EXPECT_TRUE(has(ts, "export type ImageData = {\n  rect: Rect;\n  data: Uint8Array;\n};"));
  EXPECT_TRUE(has(ts, "  /** Upload completion percentage, 0–100. */\n  percent: number;\n"));
  EXPECT_TRUE(has(ts, "export type VNCErrorEvent = null;"));
  // The wire name stays snake_case while the method is camelCase. An undefined legacy is left out
  // of the object, whereas null is sent; the argument reader treats both as not given.
  EXPECT_TRUE(has(ts, "  async connectSerial(ip: string, legacy?: boolean | null): Promise<CommandResult<null>> {\n"
                      "    return call(\"connect_serial\", { ip, ...(legacy === undefined ? {} : { legacy }) });"));
  // Partial makes a lookup by an unknown key possibly undefined in the page's types.
  EXPECT_TRUE(has(ts, "  async getDevices(extraIps: string[]): Promise<CommandResult<Partial<{ [key in string]: Machine }>>> {\n"
                      "    return call(\"get_devices\", { extraIps });"));
  EXPECT_TRUE(has(ts, "  async uploadFile(): Promise<CommandResult<null>> {\n    return call(\"upload_file\");"));
  EXPECT_TRUE(has(ts, "setExtConfig(fanSpeedControl: boolean, strengthenModel: boolean)"));
  EXPECT_TRUE(has(ts, "async readBytes(path: string): Promise<CommandResult<Uint8Array>>"));
  // The closing brace pins this handle as the last one, although UploadProgressEvent is registered
  // after it: the handles don't follow the order of registration.
  EXPECT_TRUE(has(ts, "  vncErrorEvent: eventHandle<VNCErrorEvent>(\"vnc-error-event\"),\n};\n"));
  EXPECT_TRUE(has(ts, "  imageEvent: eventHandle<ImageEvent>(\"image-event\"),\n"
                      "  mouseEvent: eventHandle<MouseEvent>(\"mouse-event\"),\n"
                      "  uploadProgressEvent: eventHandle<UploadProgressEvent>(\"upload-progress-event\"),\n"));
}

// Commands both plug-ins answer alike go into pluginCommands(plugin); the
// rest stay with their own plug-in.
TEST(app_bindings_ts, RendersPluginCommands) {
  auto of = [](TypeKind k) { return TypeDesc{k, {}, {}}; };
  // Given unchanged to both plug-ins, so it is the one expected in pluginCommands.
  const CommandDesc touch{"inject_touch", true, {{"x", of(TypeKind::I32), false}, {"screen_w", of(TypeKind::U16), false}}, of(TypeKind::Null), {}};
  const CommandDesc connect{"connect_device", true, {{"serial", of(TypeKind::Text), false}, {"max_fps", of(TypeKind::U8), true}},
                            TypeDesc{TypeKind::Record, "DeviceInfo", {}}, {}};
  CommandDesc other_connect = connect;
  other_connect.args.pop_back();  // same name, other arguments: not shared
  const CommandDesc push{"push_file", true, {{"local_path", of(TypeKind::Text), false}}, of(TypeKind::U64), {}};
  const std::vector<RecordDesc> records = {
      RecordDesc{"DeviceInfo", "DeviceInfo", {{"width", of(TypeKind::U32), "device pixels"}}, false, {}},
      RecordDesc{"VideoFrameEvent", "VideoFrameEvent", {{"pts", of(TypeKind::U64), ""}}, false, {}}};
  const std::string ts = render_plugin_commands_ts(
      {{"tosk", {connect, touch, push}, {{"video-frame", "VideoFrameEvent"}}},
       {"remote", {other_connect, touch}, {{"video-frame", "VideoFrameEvent"}}}},
      records);
  EXPECT_TRUE(has(ts, "export type ScreenPlugin = \"tosk\" | \"remote\";\n"));
  EXPECT_TRUE(has(ts, "export type DeviceInfo = {\n  /** device pixels */\n  width: number;\n};\n"));
  // The closing braces straight after injectTouch show that no other shared command follows it.
  EXPECT_TRUE(has(ts, "    injectTouch: (x: number, screenW: number): Promise<null> =>\n"
                      "      call(\"inject_touch\", { x, screenW }),\n  };\n}\n"));
  // The shared commands are spread in first and the plug-in's own follow, in the order given.
  // connectDevice is here because the two versions differ in max_fps.
  EXPECT_TRUE(has(ts, "export const toskCommands = {\n  ...pluginCommands(\"tosk\"),\n"
                      "  connectDevice: (serial: string, maxFps?: number | null): Promise<DeviceInfo> =>\n"
                      "    toskCall(\"connect_device\", { serial, ...(maxFps === undefined ? {} : { maxFps }) }),\n"
                      "  pushFile: (localPath: string): Promise<number> =>\n"));
  // The parenthesis right after serial proves that this version has no maxFps.
  EXPECT_TRUE(has(ts, "export const remoteCommands = {\n  ...pluginCommands(\"remote\"),\n  connectDevice: (serial: string)"));
  // Both plug-ins declare video-frame, yet the object holds a single handle for it.
  EXPECT_TRUE(has(ts, "export const pluginEvents = {\n  videoFrame: eventHandle<VideoFrameEvent>(\"video-frame\"),\n};\n"));

  CommandDesc bad = push;
  // Puts an optional argument ahead of the required local_path. TypeScript does not allow a
  // required parameter after an optional one, so rendering has to throw.
  bad.args.insert(bad.args.begin(), {"serial", of(TypeKind::Text), true});
  EXPECT_THROW(render_plugin_commands_ts({{"tosk", {bad}, {}}}, records), std::logic_error);
  // The event refers to SerialDataEvent, which is not among the records, so its type could not be
  // written out.
  EXPECT_THROW(render_plugin_commands_ts({{"tosk", {}, {{"serial-data", "SerialDataEvent"}}}}, records), std::logic_error);
}

}  // namespace
}  // namespace qvl::app
