import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QualityMeter, TICK_MS, beginsPicture, formatBitrate, formatLastFrame, type QualityLevel } from "./quality-meter";

// A frame-timing script: frames every `every` ms, with pauses [at, length].
interface Script {
  name: string;
  every: number;
  pauses: [number, number][];
  until: number;
  // [time, level] checkpoints, read right after the tick at that time.
  expect: [number, QualityLevel][];
}

const scripts: Script[] = [
  { name: "frames every 33 ms keep good", every: 33, pauses: [], until: 20000, expect: [[5000, "good"], [20000, "good"]] },
  {
    // Ticks every 500 ms see a pause of 800 ms only when one lands late in it.
    name: "one pause of 800 ms makes mid for 10 s",
    every: 33,
    pauses: [[2250, 800]],
    until: 14000,
    expect: [[2500, "good"], [3000, "mid"], [12500, "mid"], [13000, "good"]],
  },
  {
    name: "three pauses within 10 s make bad",
    every: 33,
    pauses: [[1250, 800], [3250, 800], [5250, 800]],
    until: 6000,
    expect: [[2000, "mid"], [4000, "mid"], [6000, "bad"]],
  },
  {
    name: "one pause over 1.5 s makes bad, then mid while its incident lasts",
    every: 33,
    pauses: [[1000, 2000]],
    until: 14500,
    expect: [[2000, "mid"], [2500, "bad"], [3000, "bad"], [3500, "mid"], [11500, "mid"], [12000, "good"]],
  },
  { name: "no frames at all degrade to bad", every: 0, pauses: [], until: 2000, expect: [[500, "good"], [1000, "mid"], [2000, "bad"]] },
];

function inPause(t: number, pauses: [number, number][]) {
  return pauses.some(([at, len]) => t >= at && t < at + len);
}

describe("connection quality", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it.each(scripts)("$name", (script) => {
    const meter = new QualityMeter(Date.now());
    const levels = new Map<number, QualityLevel>();
    if (script.every > 0) {
      setInterval(() => {
        if (!inPause(Date.now(), script.pauses)) meter.frame(Date.now(), 400, true);
      }, script.every);
    }
    setInterval(() => {
      meter.tick(Date.now());
      levels.set(Date.now(), meter.level);
    }, TICK_MS);
    vi.advanceTimersByTime(script.until);
    for (const [t, level] of script.expect) expect([t, levels.get(t)]).toEqual([t, level]);
  });

  it("counts a pause over several ticks as one incident", () => {
    const meter = new QualityMeter(0);
    for (let t = 500; t <= 1400; t += 500) meter.tick(t); // gap 1000 ms at 1000
    meter.frame(1400, 0, true);
    meter.tick(1500);
    expect(meter.stats?.incidents).toBe(1);
    expect(meter.level).toBe("mid");
  });

  it("steps from bad to mid and then to good when the target turns good", () => {
    const meter = new QualityMeter(0);
    meter.tick(800); // gap 800: one incident
    meter.tick(1600); // gap 1600
    expect(meter.level).toBe("bad");
    meter.frame(11000, 0, true);
    meter.tick(11000); // the incident has aged out and frames flow: the target is good
    expect(meter.level).toBe("mid");
    meter.tick(11500);
    expect(meter.level).toBe("good");
  });

  it("keeps statistics per window of at least a second", () => {
    const meter = new QualityMeter(0);
    for (let t = 0; t < 1000; t += 100) meter.frame(t, 4000, true); // 10 pictures, 3000 bytes each
    meter.frame(950, 100, false); // parameter sets or a later slice: bytes, no picture
    meter.tick(500);
    expect(meter.stats).toBeNull();
    meter.tick(1000);
    expect(meter.stats).toEqual({ bitrateBps: (30075 * 8) / 1, fps: 10, incidents: 0, lastFrameMs: 50 });
    meter.tick(1500);
    expect(meter.stats?.fps).toBe(10); // a window of 500 ms gives no new figures
    meter.tick(2000);
    expect(meter.stats).toEqual({ bitrateBps: 0, fps: 0, incidents: 1, lastFrameMs: 1050 });
  });

  const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
  it.each([
    ["a parameter-set block", true, [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28], false],
    ["a picture's first slice", false, [0, 0, 0, 1, 0x65, 0x88, 0x84], true],
    // first_mb_in_slice 2040: the second of four slices of one picture.
    ["a later slice", false, [0, 0, 0, 1, 0x41, 0x00, 0x3f, 0xcc, 0xee], false],
    ["a later slice, length-prefixed", false, [0, 0, 0, 5, 0x41, 0x00, 0x3f, 0xcc, 0xee], false],
    ["data that is no H.264 slice", false, [1, 2, 3, 4, 5, 6], true],
  ])("%s begins a picture: %s", (_name, isConfig, bytes, picture) => {
    expect(beginsPicture(isConfig, b64(bytes))).toBe(picture);
  });

  it.each([
    [2_500_000, "2.5 Mbps"],
    [1_000_000, "1.0 Mbps"],
    [800_000, "800 kbps"],
    [999_499, "999 kbps"],
    [0, "0 kbps"],
  ])("a bit rate of %i shows as %s", (bps, text) => {
    expect(formatBitrate(bps)).toBe(text);
  });

  it.each([
    [1234, "1.2 sn önce"],
    [340, "340 ms önce"],
    [999, "999 ms önce"],
    [1000, "1.0 sn önce"],
  ])("a frame gap of %i ms shows as %s", (ms, text) => {
    expect(formatLastFrame(ms)).toBe(text);
  });
});
