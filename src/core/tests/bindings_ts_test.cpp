#include "app/bindings_ts.hpp"

#include <gtest/gtest.h>

namespace qvl::app {
namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(app_bindings_ts, RendersTheContract) {
  std::string ts = render_bindings_ts(make_bindings_builder(), record_descriptions());
  EXPECT_TRUE(has(ts, "import { invoke, listen, once, emit, type EventCallback, type UnlistenFn } from \"./ipc\";"));
  EXPECT_TRUE(has(ts, "export type CommandResult<T> = { status: \"ok\"; data: T } | { status: \"error\"; error: string };"));
  EXPECT_TRUE(has(ts, "export type ImageData = {\n  rect: Rect;\n  data: number[];\n};"));
  EXPECT_TRUE(has(ts, "  /** Upload completion percentage, 0–100. */\n  percent: number;\n"));
  EXPECT_TRUE(has(ts, "export type VNCErrorEvent = null;"));
  EXPECT_TRUE(has(ts, "  async connectSerial(ip: string, legacy?: boolean | null): Promise<CommandResult<null>> {\n"
                      "    return call(\"connect_serial\", { ip, ...(legacy === undefined ? {} : { legacy }) });"));
  EXPECT_TRUE(has(ts, "  async getDevices(extraIps: string[]): Promise<CommandResult<Partial<{ [key in string]: Machine }>>> {\n"
                      "    return call(\"get_devices\", { extraIps });"));
  EXPECT_TRUE(has(ts, "  async uploadFile(): Promise<CommandResult<null>> {\n    return call(\"upload_file\");"));
  EXPECT_TRUE(has(ts, "setExtConfig(fanSpeedControl: boolean, strengthenModel: boolean)"));
  EXPECT_TRUE(has(ts, "async readBytes(path: string): Promise<CommandResult<number[]>>"));
  EXPECT_TRUE(has(ts, "  vncErrorEvent: eventHandle<VNCErrorEvent>(\"vnc-error-event\"),\n};\n"));
  EXPECT_TRUE(has(ts, "  imageEvent: eventHandle<ImageEvent>(\"image-event\"),\n"
                      "  mouseEvent: eventHandle<MouseEvent>(\"mouse-event\"),\n"
                      "  uploadProgressEvent: eventHandle<UploadProgressEvent>(\"upload-progress-event\"),\n"));
}

}  // namespace
}  // namespace qvl::app
