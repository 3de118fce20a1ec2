import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeBridge } from "@/testing/fake-bridge";
import { commands, events } from "./bindings";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
});
afterEach(() => bridge.uninstall());

describe("commands", () => {
  it("yields {status: ok, data} on an answer", async () => {
    bridge.answer("get_laser_sn", "JPT123");
    await expect(commands.getLaserSn()).resolves.toEqual({ status: "ok", data: "JPT123" });
  });

  it("turns an error text into {status: error} without throwing", async () => {
    bridge.fail("get_laser_status", "Laser serial bağlantısı yok");
    await expect(commands.getLaserStatus()).resolves.toEqual({ status: "error", error: "Laser serial bağlantısı yok" });
  });

  it("re-throws a rejection that is an Error", async () => {
    bridge.uninstall();
    await expect(commands.start("10.0.0.1")).rejects.toBeInstanceOf(Error);
  });

  it.each([
    ["connectSerial(ip)", () => commands.connectSerial("10.0.0.2"), "connect_serial", { ip: "10.0.0.2" }],
    ["connectSerial(ip, true)", () => commands.connectSerial("10.0.0.2", true), "connect_serial", { ip: "10.0.0.2", legacy: true }],
    ["getDevices([])", () => commands.getDevices([]), "get_devices", { extraIps: [] }],
    ["uploadFile()", () => commands.uploadFile(), "upload_file", {}],
    ["setExtConfig", () => commands.setExtConfig(true, false), "set_ext_config", { fanSpeedControl: true, strengthenModel: false }],
    ["writeBytes", () => commands.writeBytes("/x", [1, 255]), "write_bytes", { path: "/x", bytes: [1, 255] }],
  ])("%s sends exactly the documented keys", async (_name, call, cmd, args) => {
    bridge.answer(cmd, null);
    await call();
    const sent = bridge.invocations(cmd);
    expect(sent).toHaveLength(1);
    expect(sent[0].args).toStrictEqual(args);
  });
});

describe("events", () => {
  it("listen yields a working unsubscribe", async () => {
    const got: unknown[] = [];
    const stop = await events.uploadProgressEvent.listen((e) => got.push(e.payload));
    bridge.sendEvent("upload-progress-event", { file_name: "a.svg", percent: 10 });
    await new Promise((r) => setTimeout(r, 0));
    stop();
    bridge.sendEvent("upload-progress-event", { file_name: "a.svg", percent: 20 });
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual([{ file_name: "a.svg", percent: 10 }]);
  });

  it("mouseEvent.emit sends the payload under its event name", async () => {
    await events.mouseEvent.emit({ offset_x: 1, offset_y: 2, buttons: 0 });
    await new Promise((r) => setTimeout(r, 5));
    expect(bridge.posted).toContainEqual({ kind: "emit", event: "mouse-event", payload: { offset_x: 1, offset_y: 2, buttons: 0 } });
  });
});
