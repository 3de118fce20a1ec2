import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCanvas, fakeCodecs, installFakeCodecs } from "@/testing/fake-webcodecs";
import { X264_PPS as PPS, X264_SPS as SPS, sliceUnit } from "@/testing/h264-units";
import { LINK_REPAIR_MS } from "./picture-join";
import { ScreenPipeline } from "./screen-pipeline";

// 1080 x 1920 at 60 fps (libx264): a picture held goes out this long after its last slice.
const FRAME_60 = 1000 / 60;
const WAIT_60 = FRAME_60 + LINK_REPAIR_MS;
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

let now = 0;
function setup(plugin: "tosk" | "remote" = "tosk", canvasAt: "now" | "later" = "now") {
  const canvas = fakeCanvas();
  let shown: HTMLCanvasElement | null = canvasAt === "now" ? canvas : null;
  const decodable = vi.fn<(ok: boolean) => void>();
  const requestKeyframe = vi.fn<() => void>();
  const pipeline = new ScreenPipeline({
    canvas: () => shown,
    context: plugin === "tosk" ? { desynchronized: true, alpha: false } : undefined,
    decodable,
    now: () => now,
    requestKeyframe,
  });
  pipeline.setDeviceSize(1080, 1920);
  let pts = 0;
  let pictures = 0;
  const send = (bytes: number[], { config = false, key = false } = {}) =>
    pipeline.handleFrame({ pts: config ? pts : ++pts, is_config: config, keyframe: key, data: b64(bytes) });
  const config = () => send([...SPS, ...PPS], { config: true });
  // One picture's slices (each a message of its own, `size` bytes longer), the
  // next frame_num and picture order count; `lose` lists the slices that never come.
  const picture = (starts: number[], key = false, lose: number[] = [], size = 0) => {
    const n = pictures++;
    starts.forEach((mb) => {
      const unit = [...sliceUnit({ firstMb: mb, key, frameNum: n % 16, poc: (2 * n) % 64, idrPicId: n % 2 }), ...new Array(size).fill(0x55)];
      if (lose.includes(mb)) ++pts;
      else send(unit, { key });
    });
  };
  const chunks = () => fakeCodecs.decoders.flatMap((d) => d.chunks.map((c) => c.timestamp));
  const advance = (ms: number) => {
    now += ms;
    vi.advanceTimersByTime(ms);
  };
  const showCanvas = () => {
    shown = canvas;
    pipeline.attachCanvas();
  };
  return { canvas, pipeline, decodable, requestKeyframe, send, config, picture, chunks, advance, showCanvas };
}

beforeEach(() => {
  vi.useFakeTimers();
  now = 1000;
  installFakeCodecs();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("ScreenPipeline: pictures to the decoder", () => {
  it.each([
    ["one slice", [0]],
    ["four slices", [0, 2040, 4080, 6120]],
  ])("sends the first picture of a connection (%s) by its deadline, with its parameter sets", (_name, starts) => {
    const { config, picture, chunks, advance } = setup();
    config();
    picture(starts, true);
    expect(chunks()).toEqual([]);
    advance(WAIT_60 - 1);
    expect(chunks()).toEqual([]);
    advance(1);
    expect(chunks()).toEqual([starts.length]);
    const chunk = fakeCodecs.decoders[0].chunks[0];
    expect(chunk.type).toBe("key");
    expect(chunk.data).toEqual([...SPS, ...PPS, ...starts.flatMap((mb) => sliceUnit({ firstMb: mb, key: true }))]);
  });

  it("sends the last picture of a burst at its last slice once the layout is known, and a new layout's by its deadline", () => {
    const { config, picture, chunks, advance } = setup();
    config();
    picture([0, 2040, 4080, 6120], true);
    advance(WAIT_60);
    picture([0, 2040, 4080, 6120]);
    expect(chunks()).toEqual([4, 8]);
    // The stream goes still after a tap: nothing more comes.
    advance(500);
    picture([0, 2040, 4080, 6120]);
    expect(chunks()).toEqual([4, 8, 12]);
    advance(500);
    picture([0, 4080]);
    expect(chunks()).toEqual([4, 8, 12]);
    advance(WAIT_60);
    expect(chunks()).toEqual([4, 8, 12, 14]);
  });

  it("keeps the learnt layout across new parameter sets of the same picture size, and learns it afresh for a new size", () => {
    const { send, config, picture, chunks, advance } = setup();
    config();
    picture([0, 2040, 4080, 6120], true);
    picture([0, 2040, 4080, 6120]);
    expect(chunks()).toEqual([4, 8]);
    send([...SPS, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80], { config: true });
    picture([0, 2040, 4080, 6120], true);
    expect(chunks()).toEqual([4, 8, 12]);
    // 320 x 240: another encoder, another slicing.
    send([0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1, 0x42, 0x99, 0x60], { config: true });
    picture([0, 2040, 4080, 6120], true);
    expect(chunks()).toEqual([4, 8, 12]);
    advance(1000 / 30 + LINK_REPAIR_MS);
    expect(chunks()).toEqual([4, 8, 12, 16]);
  });

  it("gives a deadline timer that finds the page busy one more turn, never more", () => {
    const { config, picture, chunks } = setup();
    config();
    picture([0], true);
    // The page was busy: the timer runs 100 ms late.
    now += 100 + WAIT_60;
    vi.advanceTimersByTime(WAIT_60);
    expect(chunks()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(chunks()).toEqual([1]);
  });

  it("drops delta pictures while more than 3 chunks wait, never key frames", () => {
    const { config, picture, chunks, requestKeyframe } = setup();
    config();
    picture([0], true);
    picture([0]); // the first is whole: one slice is the layout
    const decoder = fakeCodecs.decoders[0];
    decoder.decodeQueueSize = 4;
    picture([0]);
    picture([0], true);
    decoder.decodeQueueSize = 3;
    picture([0]);
    expect(chunks()).toEqual([1, 2, 4, 5]);
    // The dropped picture was a reference: a key frame was asked for.
    expect(requestKeyframe).toHaveBeenCalledTimes(1);
  });

  it("paints a frame at once when nothing was painted since the last animation frame, else only the newest at the next one", () => {
    const { canvas, config, picture, advance } = setup();
    config();
    for (let i = 0; i < 6; i++) picture([0], i === 0);
    const decoder = fakeCodecs.decoders[0];
    // The first frame finds the painter idle; the next two wait, and the older is released unseen.
    const first = decoder.output(1);
    const older = decoder.output(2);
    const newer = decoder.output(3);
    expect(fakeCodecs.drawn).toEqual([1]);
    expect([first.closed, older.closed, newer.closed]).toEqual([true, true, false]);
    advance(16);
    expect(fakeCodecs.drawn).toEqual([1, 3]);
    expect(newer.closed).toBe(true);
    // That animation frame painted: the next frame waits for the one after it.
    decoder.output(4);
    expect(fakeCodecs.drawn).toEqual([1, 3]);
    advance(16);
    expect(fakeCodecs.drawn).toEqual([1, 3, 4]);
    // An animation frame with nothing to paint leaves the painter idle again.
    advance(16);
    decoder.output(5);
    expect(fakeCodecs.drawn).toEqual([1, 3, 4, 5]);
    advance(48);
    expect(fakeCodecs.drawn).toEqual([1, 3, 4, 5]);
    expect(canvas.contextOptions).toEqual([{ desynchronized: true, alpha: false }]);
    expect([canvas.width, canvas.height]).toEqual([1080, 1920]);
  });

  it("asks the remote view's canvas for the default context", () => {
    const { canvas, config } = setup("remote");
    config();
    expect(canvas.contextOptions).toEqual([null]);
  });
});

describe("ScreenPipeline: whether the web view can decode", () => {
  it("says nothing of a decoder that stays silent on a still screen", () => {
    const { config, picture, decodable, advance } = setup();
    config();
    picture([0], true);
    picture([0]);
    for (let i = 0; i < 10; i++) advance(1000);
    expect(decodable).not.toHaveBeenCalledWith(false);
  });

  it.each([
    ["the engine supports no such configuration", () => (fakeCodecs.supported = false), () => {}],
    ["configure throws", () => (fakeCodecs.refuseConfigure = true), () => {}],
    ["the decoder reports it cannot decode", () => {}, () => fakeCodecs.decoders[0].fail("NotSupportedError")],
  ])("says so when %s, and takes it back at the first picture", async (_name, before, after) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { config, picture, decodable } = setup();
    before();
    config();
    after();
    await vi.advanceTimersByTimeAsync(0);
    expect(decodable).toHaveBeenLastCalledWith(false);
    fakeCodecs.supported = true;
    fakeCodecs.refuseConfigure = false;
    // A key frame brings a decoder back from the parameter sets kept.
    picture([0], true);
    await vi.advanceTimersByTimeAsync(WAIT_60);
    fakeCodecs.decoders.at(-1)?.output(1);
    expect(decodable).toHaveBeenLastCalledWith(true);
  });

  it("drops a decoder that fails on bad data without calling the stream undecodable, and builds a new one at the next key frame", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { config, picture, decodable, chunks, requestKeyframe } = setup();
    config();
    picture([0], true);
    picture([0]);
    fakeCodecs.decoders[0].fail("EncodingError", "bad bitstream");
    expect(requestKeyframe).toHaveBeenCalledTimes(1);
    picture([0]);
    picture([0], true);
    expect(decodable).not.toHaveBeenCalledWith(false);
    expect(fakeCodecs.decoders).toHaveLength(2);
    expect(fakeCodecs.decoders[1].chunks.map((c) => [c.type, c.timestamp])).toEqual([["key", 4]]);
    expect(chunks()).toEqual([1, 2, 4]);
  });
});

describe("ScreenPipeline: every drop asks for a key frame, and the screen keeps its last good picture until it comes", () => {
  const QUARTERS = [0, 2040, 4080, 6120];

  it("decodes one-slice pictures and then a picture of several whole, with nothing dropped", () => {
    const { config, picture, chunks, requestKeyframe, advance } = setup();
    config();
    for (let i = 0; i < 4; i++) {
      picture([0], i === 0, [], i === 0 ? 300 : 20);
      advance(FRAME_60);
    }
    // A busy picture of a stream cut by size: its first slice is larger than any one-slice picture.
    picture([0, 2040, 4080], false, [], 1400);
    expect(chunks()).toEqual([1, 2, 3, 4]);
    picture([0], false, [], 20);
    expect(chunks()).toEqual([1, 2, 3, 4, 7]);
    expect(fakeCodecs.decoders[0].chunks.at(-1)?.data.length).toBeGreaterThan(3 * 1400);
    advance(WAIT_60);
    expect(chunks()).toEqual([1, 2, 3, 4, 7, 8]);
    expect(requestKeyframe).not.toHaveBeenCalled();
  });

  it("asks for a key frame when a slice comes after its picture went out, and decodes nothing on top until it comes", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { config, send, picture, chunks, requestKeyframe, advance } = setup();
    config();
    picture([0], true);
    advance(WAIT_60);
    expect(chunks()).toEqual([1]);
    // The rest of the key frame, repaired later than the deadline.
    send(sliceUnit({ firstMb: 4080, key: true, idrPicId: 0 }), { key: true });
    expect(requestKeyframe).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 4; i++) {
      picture(QUARTERS);
      advance(100);
    }
    expect(chunks()).toEqual([1]);
    // Still waiting 300 ms on: asked again (the plug-in's back-off spaces what goes out).
    expect(requestKeyframe).toHaveBeenCalledTimes(2);
    picture(QUARTERS, true);
    picture(QUARTERS);
    expect(chunks()).toEqual([1, 22, 26]);
    expect(requestKeyframe).toHaveBeenCalledTimes(2);
  });

  it("drops two pictures that each lost different slices across a gap, joins neither, and asks for a key frame", () => {
    const { config, picture, chunks, requestKeyframe, advance } = setup();
    config();
    picture(QUARTERS, true);
    picture(QUARTERS);
    expect(chunks()).toEqual([4, 8]);
    // The link gave up on a gap: the end of one picture and the start of the next are gone.
    picture(QUARTERS, false, [4080, 6120]);
    picture(QUARTERS, false, [0, 2040]);
    advance(1000);
    expect(chunks()).toEqual([4, 8]);
    expect(requestKeyframe).toHaveBeenCalledTimes(1);
    picture(QUARTERS);
    expect(chunks()).toEqual([4, 8]);
    picture(QUARTERS, true);
    expect(chunks()).toEqual([4, 8, 24]);
  });

  it("decodes parameter sets and a key frame that come before the connect answer, and paints them once the canvas is there", () => {
    const { config, picture, chunks, advance, showCanvas, canvas } = setup("tosk", "later");
    config();
    picture([0], true);
    advance(WAIT_60);
    expect(chunks()).toEqual([1]);
    fakeCodecs.decoders[0].output(1);
    advance(50);
    expect(fakeCodecs.drawn).toEqual([]);
    showCanvas();
    expect(fakeCodecs.drawn).toEqual([1]);
    expect([canvas.width, canvas.height]).toEqual([1080, 1920]);
  });
});
