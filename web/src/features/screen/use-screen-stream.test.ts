import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { FakeBridge } from "@/testing/fake-bridge";
import { fakeCanvas, fakeCodecs, installFakeCodecs } from "@/testing/fake-webcodecs";
import { useScreenStream } from "./use-screen-stream";

const DEVICE = { device_name: "127.0.0.9:27183", width: 1080, height: 1920, codec: "h264" };
const CONNECT = "plugin:tosk|connect_device";
const DISCONNECT = "plugin:tosk|disconnect_device";
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const SPS = [0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0xfb, 0xd0];
const IDR = [0, 0, 0, 1, 0x65, 0x88, 0x84];

let bridge: FakeBridge;
beforeEach(() => {
  installFakeCodecs();
  bridge = new FakeBridge();
  bridge.answer(DISCONNECT, null).answer("plugin:tosk|create_uhid_keyboard", null);
});
afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
});

function screenPage() {
  const canvasRef = { current: fakeCanvas() };
  return renderHook(() => useScreenStream(canvasRef, { plugin: "tosk" }));
}

describe("useScreenStream", () => {
  it("connects, decodes the stream into the canvas, and disconnects", async () => {
    bridge.answer(CONNECT, DEVICE);
    const page = screenPage();
    await act(() => page.result.current.connect("127.0.0.9:27183"));
    expect(page.result.current.connectionState).toBe("connected");
    expect(page.result.current.deviceInfo).toEqual(DEVICE);
    expect(bridge.invocations(CONNECT).map((c) => c.args)).toEqual([{ serial: "127.0.0.9:27183", maxSize: 1280, maxFps: 30, videoBitRate: 2000000 }]);
    bridge.sendEvent("video-frame", { pts: 0, is_config: true, keyframe: false, data: b64(SPS) });
    bridge.sendEvent("video-frame", { pts: 1, is_config: false, keyframe: true, data: b64(IDR) });
    await act(() => bridge.idle());
    expect(fakeCodecs.decoders).toHaveLength(1);
    await vi.waitFor(() => expect(fakeCodecs.decoders[0].chunks.map((c) => c.data)).toEqual([[...SPS, ...IDR]]));

    page.result.current.sendTouch(0, 10.6, 20.4);
    await act(() => page.result.current.disconnect());
    expect(page.result.current.connectionState).toBe("disconnected");
    expect(page.result.current.deviceInfo).toBeNull();
    expect(fakeCodecs.decoders[0].state).toBe("closed");
    expect(bridge.invocations("plugin:tosk|inject_touch").map((c) => c.args)).toEqual([{ action: 0, x: 11, y: 20, screenW: 1080, screenH: 1920 }]);
  });

  it("reconnects 500 ms after the stream ends, once the old link's disconnect has answered", async () => {
    bridge.answer(CONNECT, DEVICE);
    const page = screenPage();
    await act(() => page.result.current.connect("127.0.0.9"));
    vi.useFakeTimers();
    try {
      bridge.sendEvent("video-ended", { logcat: "" });
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(page.result.current.connectionState).toBe("connecting");
      await act(() => vi.advanceTimersByTimeAsync(499));
      expect(bridge.invocations().filter((c) => c.cmd.startsWith("plugin:")).map((c) => c.cmd)).toEqual([CONNECT, "plugin:tosk|create_uhid_keyboard"]);
      await act(() => vi.advanceTimersByTimeAsync(1));
      await act(() => vi.advanceTimersByTimeAsync(10));
    } finally {
      vi.useRealTimers();
    }
    await act(() => bridge.idle());
    expect(page.result.current.connectionState).toBe("connected");
    expect(bridge.invocations().filter((c) => c.cmd === CONNECT || c.cmd === DISCONNECT).map((c) => c.cmd)).toEqual([CONNECT, DISCONNECT, CONNECT]);
  });

  it("never ends a newer page's link with the clean-up of a connect that answered after its page went", async () => {
    bridge.host.set(CONNECT, { hold: true });
    const first = screenPage();
    await act(async () => {
      void first.result.current.connect("127.0.0.9:27183");
      await bridge.idle();
    });
    // The operator leaves before the machine answers, and opens the screen again.
    await act(async () => {
      void first.result.current.disconnect();
      first.unmount();
      await bridge.idle();
    });
    const second = screenPage();
    await act(async () => {
      void second.result.current.connect("127.0.0.9:27183");
      await bridge.idle();
    });
    expect(bridge.invocations().filter((c) => c.cmd === CONNECT || c.cmd === DISCONNECT).map((c) => c.cmd)).toEqual([CONNECT, DISCONNECT, CONNECT]);
    // The first page's connect answers late, then the second page's.
    await act(async () => {
      bridge.host.release(CONNECT, { data: DEVICE });
      await bridge.idle();
      bridge.host.release(CONNECT, { data: DEVICE });
      await bridge.idle();
    });
    expect(second.result.current.connectionState).toBe("connected");
    expect(bridge.invocations().filter((c) => c.cmd === CONNECT || c.cmd === DISCONNECT).map((c) => c.cmd)).toEqual([CONNECT, DISCONNECT, CONNECT]);
  });

  it("closes a connect that answers after disconnect when no newer one was asked for, and ignores its events", async () => {
    bridge.host.set(CONNECT, { hold: true });
    const page = screenPage();
    await act(async () => {
      void page.result.current.connect("127.0.0.9:27183");
      await bridge.idle();
      await page.result.current.disconnect();
    });
    await act(async () => {
      bridge.host.release(CONNECT, { data: DEVICE });
      await bridge.idle();
    });
    expect(bridge.invocations(DISCONNECT)).toHaveLength(2);
    bridge.sendEvent("video-frame", { pts: 0, is_config: true, keyframe: false, data: b64(SPS) });
    bridge.sendEvent("video-ended", { logcat: "" });
    await act(() => bridge.idle());
    expect(page.result.current.connectionState).toBe("disconnected");
    expect(fakeCodecs.decoders).toHaveLength(0);
  });
});
