import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderHook } from "@testing-library/react";
import { FakeBridge } from "@/testing/fake-bridge";
import { readVideoFrame, useVideoFrames, type VideoFramePayload } from "./video-frames";

describe("readVideoFrame", () => {
  const frame = { pts: 7, is_config: false, keyframe: true, data: "AAAB" };
  it.each<[string, unknown, VideoFramePayload | null]>([
    ["a whole frame", frame, frame],
    ["missing flags read as false", { pts: 7, data: "AAAB" }, { pts: 7, is_config: false, keyframe: false, data: "AAAB" }],
    ["a flag that is not a boolean", { ...frame, is_config: 1 }, { ...frame, is_config: false }],
    ["null", null, null],
    ["a text", "AAAB", null],
    ["data that is not text", { ...frame, data: [0, 0, 1] }, null],
    ["no pts", { ...frame, pts: undefined }, null],
    ["a pts that is not finite", { ...frame, pts: Number.NaN }, null],
  ])("%s", (_name, payload, want) => {
    expect(readVideoFrame(payload)).toEqual(want);
  });
});

describe("useVideoFrames", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge();
  });
  afterEach(() => bridge.uninstall());

  it("hands checked frames on while active and nothing before or after", async () => {
    const seen: number[] = [];
    const { rerender, unmount } = renderHook(({ active }) => useVideoFrames(active, (f) => seen.push(f.pts)), {
      initialProps: { active: false },
    });
    bridge.sendEvent("video-frame", { pts: 1, is_config: false, keyframe: true, data: "AA" });
    await bridge.idle();
    rerender({ active: true });
    await bridge.idle();
    bridge.sendEvent("video-frame", { pts: 2, is_config: false, keyframe: true, data: "AA" });
    bridge.sendEvent("video-frame", { pts: 3 });
    bridge.sendEvent("video-frame", { pts: 4, is_config: true, keyframe: false, data: "AA" });
    await bridge.idle();
    rerender({ active: false });
    bridge.sendEvent("video-frame", { pts: 5, is_config: false, keyframe: false, data: "AA" });
    await bridge.idle();
    rerender({ active: true });
    unmount();
    bridge.sendEvent("video-frame", { pts: 6, is_config: false, keyframe: false, data: "AA" });
    await bridge.idle();
    expect(seen).toEqual([2, 4]);
  });
});
