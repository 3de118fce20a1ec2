// The device plug-ins' commands, called directly by their plug-in keys: both
// "tosk" and "remote" answer the same set.
import { invoke } from "@/lib/ipc";
import type { ConnectArguments } from "./stream-codec";

export type ScreenPlugin = "tosk" | "remote";

/** What `connect_device` answers; width and height are device pixels. */
export interface DeviceInfo {
  device_name: string;
  width: number;
  height: number;
  codec: string;
}

export interface PluginCommands {
  connect(args: ConnectArguments): Promise<DeviceInfo>;
  disconnect(): Promise<void>;
  touch(action: number, x: number, y: number, screenW: number, screenH: number): Promise<void>;
  key(action: number, keycode: number, metastate?: number): Promise<void>;
  scroll(x: number, y: number, screenW: number, screenH: number, hscroll: number, vscroll: number): Promise<void>;
  createKeyboard(): Promise<void>;
  keyboardReport(modifier: number, keycodes: number[]): Promise<void>;
}

export function pluginCommands(plugin: ScreenPlugin): PluginCommands {
  const call = <T = void>(cmd: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:${plugin}|${cmd}`, args);
  return {
    connect(args) {
      const sent: Record<string, unknown> = { serial: args.serial };
      for (const key of ["maxSize", "maxFps", "videoBitRate"] as const) {
        if (args[key] !== undefined) sent[key] = args[key];
      }
      return call<DeviceInfo>("connect_device", sent);
    },
    disconnect: () => call("disconnect_device"),
    touch: (action, x, y, screenW, screenH) =>
      call("inject_touch", { action, x: Math.round(x), y: Math.round(y), screenW, screenH }),
    key: (action, keycode, metastate = 0) => call("inject_keycode", { action, keycode, metastate }),
    scroll: (x, y, screenW, screenH, hscroll, vscroll) =>
      call("inject_scroll", { x: Math.round(x), y: Math.round(y), screenW, screenH, hscroll, vscroll }),
    createKeyboard: () => call("create_uhid_keyboard"),
    keyboardReport: (modifier, keycodes) => call("inject_hid_keyboard", { modifier, keycodes }),
  };
}
