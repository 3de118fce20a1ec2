export { useScreenStream, WEBCODECS_MISSING } from "./use-screen-stream";
export type { ScreenConnectionState, ScreenStream, ScreenStreamOptions, ScreenStreamProbe } from "./use-screen-stream";
export { ScreenCanvas, mapToDevice, TOUCH_DOWN, TOUCH_MOVE, TOUCH_UP } from "./screen-canvas";
export type { ScreenCanvasProps } from "./screen-canvas";
export { pluginCommands } from "./plugin-commands";
export type { DeviceInfo, ScreenPlugin } from "./plugin-commands";
export { avccToAnnexB, base64ToBytes, codecFromSps, connectArguments, isAnnexB } from "./stream-codec";
export { hidModifierBits, hidUsageByCode } from "./hid-keys";
