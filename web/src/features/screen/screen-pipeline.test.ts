import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCanvas, fakeCodecs, installFakeCodecs } from "@/testing/fake-webcodecs";
import { ScreenPipeline } from "./screen-pipeline";

// 1080 x 1920 at 60 fps (libx264), and slices whose header starts with first_mb_in_slice.
const SPS = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x2a, 0xac, 0xd9, 0x40, 0x44, 0x03, 0xc7, 0x97, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x01, 0xe0, 0x3c, 0x60, 0xc6, 0x58];
const PPS = [0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0];
const FRAME_60 = 1000 / 60;
// first_mb_in_slice 0, 2040, 4080, 6120 as ue(v), then a stop bit.
const SLICE_HEADERS: Record<number, number[]> = {
  0: [0xc0],
  2040: [0x00, 0x3f, 0xcc],
  4080: [0x00, 0x1f, 0xe3],
  6120: [0x00, 0x0b, 0xf4, 0xc0],
};
const slice = (mb: number, key = false) => [0, 0, 0, 1, key ? 0x65 : 0x41, ...SLICE_HEADERS[mb], 0xee];
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

let now = 0;
function setup(plugin: "tosk" | "remote" = "tosk") {
  const canvas = fakeCanvas();
  const decodable = vi.fn<(ok: boolean) => void>();
  const pipeline = new ScreenPipeline({
    canvas: () => canvas,
    context: plugin === "tosk" ? { desynchronized: true, alpha: false } : undefined,
    decodable,
    now: () => now,
  });
  pipeline.setDeviceSize(1080, 1920);
  let pts = 0;
  const send = (bytes: number[], { config = false, key = false } = {}) =>
    pipeline.handleFrame({ pts: config ? pts : ++pts, is_config: config, keyframe: key, data: b64(bytes) });
  const config = () => send([...SPS, ...PPS], { config: true });
  const picture = (starts: number[], key = false) => starts.forEach((mb) => send(slice(mb, key), { key }));
  const chunks = () => fakeCodecs.decoders.flatMap((d) => d.chunks.map((c) => c.timestamp));
  const advance = (ms: number) => {
    now += ms;
    vi.advanceTimersByTime(ms);
  };
  return { canvas, pipeline, decodable, send, config, picture, chunks, advance };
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
  ])("sends the first picture of a connection (%s) within one frame interval, with its parameter sets", (_name, starts) => {
    const { config, picture, chunks, advance } = setup();
    config();
    picture(starts, true);
    expect(chunks()).toEqual([]);
    advance(FRAME_60 - 1);
    expect(chunks()).toEqual([]);
    advance(1);
    expect(chunks()).toEqual([starts.length]);
    const chunk = fakeCodecs.decoders[0].chunks[0];
    expect(chunk.type).toBe("key");
    expect(chunk.data).toEqual([...SPS, ...PPS, ...starts.flatMap((mb) => slice(mb, true))]);
  });

  it("sends the last picture of a burst at its last slice once the layout is known, and a new layout's within one frame interval", () => {
    const { config, picture, chunks, advance } = setup();
    config();
    picture([0, 2040, 4080, 6120], true);
    advance(FRAME_60);
    picture([0, 2040, 4080, 6120]);
    expect(chunks()).toEqual([4, 8]);
    // The stream goes still after a tap: nothing more comes.
    advance(500);
    picture([0, 2040, 4080, 6120]);
    expect(chunks()).toEqual([4, 8, 12]);
    advance(500);
    picture([0, 4080]);
    expect(chunks()).toEqual([4, 8, 12]);
    advance(FRAME_60);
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
    advance(1000 / 30);
    expect(chunks()).toEqual([4, 8, 12, 16]);
  });

  it("gives a deadline timer that finds the page busy one more turn, never more", () => {
    const { config, picture, chunks } = setup();
    config();
    picture([0], true);
    // The page was busy: the timer runs 100 ms late.
    now += 100 + FRAME_60;
    vi.advanceTimersByTime(FRAME_60);
    expect(chunks()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(chunks()).toEqual([1]);
  });

  it("drops delta pictures while more than 3 chunks wait, never key frames", () => {
    const { config, picture, chunks } = setup();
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
    await vi.advanceTimersByTimeAsync(FRAME_60);
    fakeCodecs.decoders.at(-1)?.output(1);
    expect(decodable).toHaveBeenLastCalledWith(true);
  });

  it("drops a decoder that fails on bad data without calling the stream undecodable, and builds a new one at the next key frame", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { config, picture, decodable, chunks } = setup();
    config();
    picture([0], true);
    picture([0]);
    fakeCodecs.decoders[0].fail("EncodingError", "bad bitstream");
    picture([0]);
    picture([0], true);
    expect(decodable).not.toHaveBeenCalledWith(false);
    expect(fakeCodecs.decoders).toHaveLength(2);
    expect(fakeCodecs.decoders[1].chunks.map((c) => [c.type, c.timestamp])).toEqual([["key", 4]]);
    expect(chunks()).toEqual([1, 2, 4]);
  });
});
