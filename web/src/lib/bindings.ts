// Typed bindings of the application's commands and events.
// This file is written by the back end's bindings generator; until that
// generator owns it, it is kept by hand in exactly the generator's shape.

import { invoke, listen, once, emit, type EventCallback, type UnlistenFn } from "./ipc";

export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: string };

export type Machine = { name: string; serial_number: string; lan_address: string };
export type WifiClient = { ssid: string; signal: number };
export type LaserStatus = {
  pump: boolean;
  mo: boolean;
  pa: boolean;
  red: boolean;
  power: number;
  frequence: number;
  pulse_width: number;
  red_power: number;
  optical_temp: number;
  tec_temp: number;
  laser_times: number;
  red_times: number;
  d0: boolean;
  d1: boolean;
  d2: boolean;
  d3: boolean;
  d4: boolean;
  d5: boolean;
  d6: boolean;
  d7: boolean;
};
export type AlarmStatus = {
  optical_temp_ot: boolean;
  board_temp_ot: boolean;
  pre_current_low: boolean;
  seed_tec: boolean;
  seed_pulse_lose: boolean;
  power_supply_low: boolean;
  optical_temp_lt: boolean;
  board_temp_lt: boolean;
};
export type InsideControlStatus = { mo: boolean; pa: boolean; pw: boolean; freq: boolean; power: boolean };
export type ExtConfig = { fan_speed_control: boolean; strengthen_model: boolean };
export type Rect = { x: number; y: number; width: number; height: number };
export type ImageData = { rect: Rect; data: number[] };
export type MouseData = { offset_x: number; offset_y: number; buttons: number };
export type UploadProgress = { file_name: string; percent: number };

async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<CommandResult<T>> {
  try {
    return { status: "ok", data: await invoke<T>(cmd, args) };
  } catch (e) {
    if (e instanceof Error) throw e;
    return { status: "error", error: e as string };
  }
}

export const commands = {
  async start(ip: string): Promise<CommandResult<null>> {
    return call("start", { ip });
  },
  async startVnc(ip: string): Promise<CommandResult<null>> {
    return call("start_vnc", { ip });
  },
  async uploadFile(): Promise<CommandResult<null>> {
    return call("upload_file");
  },
  async getDevices(extraIps: string[]): Promise<CommandResult<Partial<{ [key in string]: Machine }>>> {
    return call("get_devices", { extraIps });
  },
  async wifiCheck(): Promise<CommandResult<null>> {
    return call("wifi_check");
  },
  async wifiPermissionState(): Promise<CommandResult<string>> {
    return call("wifi_permission_state");
  },
  async openLocationSettings(): Promise<CommandResult<null>> {
    return call("open_location_settings");
  },
  async getWifiSsids(): Promise<CommandResult<WifiClient[]>> {
    return call("get_wifi_ssids");
  },
  async connectWifi(ssid: string): Promise<CommandResult<null>> {
    return call("connect_wifi", { ssid });
  },
  async connectSerial(ip: string, legacy?: boolean | null): Promise<CommandResult<null>> {
    return call("connect_serial", legacy === undefined ? { ip } : { ip, legacy });
  },
  async getLaserStatus(): Promise<CommandResult<LaserStatus>> {
    return call("get_laser_status");
  },
  async setRedPower(value: number): Promise<CommandResult<null>> {
    return call("set_red_power", { value });
  },
  async setPowerPercent(value: number): Promise<CommandResult<null>> {
    return call("set_power_percent", { value });
  },
  async setFrequence(value: number): Promise<CommandResult<null>> {
    return call("set_frequence", { value });
  },
  async setPulseWidth(value: number): Promise<CommandResult<null>> {
    return call("set_pulse_width", { value });
  },
  async getLaserSn(): Promise<CommandResult<string>> {
    return call("get_laser_sn");
  },
  async getInsideControl(): Promise<CommandResult<InsideControlStatus>> {
    return call("get_inside_control");
  },
  async getExtConfig(): Promise<CommandResult<ExtConfig>> {
    return call("get_ext_config");
  },
  async setExtConfig(fanSpeedControl: boolean, strengthenModel: boolean): Promise<CommandResult<null>> {
    return call("set_ext_config", { fanSpeedControl, strengthenModel });
  },
  async getAlarmStatus(): Promise<CommandResult<AlarmStatus>> {
    return call("get_alarm_status");
  },
  async getAlarmRecord(): Promise<CommandResult<string[]>> {
    return call("get_alarm_record");
  },
  async clearAlarm(): Promise<CommandResult<null>> {
    return call("clear_alarm");
  },
  async setInsideControl(
    mo: boolean,
    pa: boolean,
    power: boolean,
    freq: boolean,
    pw: boolean,
  ): Promise<CommandResult<null>> {
    return call("set_inside_control", { mo, pa, power, freq, pw });
  },
  async getPreferredWay(): Promise<CommandResult<string>> {
    return call("get_preferred_way");
  },
  async setPreferredWay(value: string): Promise<CommandResult<null>> {
    return call("set_preferred_way", { value });
  },
  async readBytes(path: string): Promise<CommandResult<number[]>> {
    return call("read_bytes", { path });
  },
  async writeBytes(path: string, bytes: number[]): Promise<CommandResult<null>> {
    return call("write_bytes", { path, bytes });
  },
};

function eventHandle<T>(name: string) {
  return {
    listen: (handler: EventCallback<T>): Promise<UnlistenFn> => listen<T>(name, handler),
    once: (handler: EventCallback<T>): Promise<UnlistenFn> => once<T>(name, handler),
    emit: (payload: T): Promise<void> => emit(name, payload),
  };
}

export const events = {
  imageEvent: eventHandle<ImageData>("image-event"),
  mouseEvent: eventHandle<MouseData>("mouse-event"),
  uploadProgressEvent: eventHandle<UploadProgress>("upload-progress-event"),
  vncErrorEvent: eventHandle<null>("vnc-error-event"),
};
