import { describe, expect, it } from "vitest";
import { avccToAnnexB, base64ToBytes, codecFromSps, connectArguments, isAnnexB, spsInfo } from "./stream-codec";

const b = (...bytes: number[]) => new Uint8Array(bytes);

describe("base64ToBytes", () => {
  it("decodes the standard alphabet with padding", () => {
    expect([...base64ToBytes("AAAAAWdCwB//")]).toEqual([0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0xff]);
    expect([...base64ToBytes("+/8=")]).toEqual([0xfb, 0xff]);
    expect(base64ToBytes("").length).toBe(0);
  });
});

describe("isAnnexB", () => {
  it.each([
    [[0, 0, 0, 1, 0x65], true],
    [[0, 0, 1, 0x65], true],
    [[0, 0, 0, 1], true],
    [[0, 0, 1], false], // shorter than 4 bytes
    [[0, 0, 0, 2, 0x65], false], // a 4-byte length of 2
    [[0, 0, 0, 0, 1], false],
    [[1, 0, 0, 1], false],
  ])("%j -> %s", (bytes, expected) => {
    expect(isAnnexB(new Uint8Array(bytes))).toBe(expected);
  });
});

describe("avccToAnnexB", () => {
  it("turns every length-prefixed unit into a start-coded one", () => {
    const input = b(0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0, 0, 0, 3, 0x65, 1, 2);
    expect([...avccToAnnexB(input)]).toEqual([0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 1, 2]);
  });

  it.each([
    ["a first length of 0", b(0, 0, 0, 0, 0x65, 1)],
    ["a first length past the end", b(0, 0, 0, 9, 0x65, 1)],
    ["fewer than 4 bytes", b(0, 0, 5)],
  ])("passes the input through unchanged on %s", (_, input) => {
    expect(avccToAnnexB(input)).toBe(input);
  });

  it("keeps what was converted when a later length is bad, and drops the rest", () => {
    const zeroLater = b(0, 0, 0, 1, 0x09, 0, 0, 0, 0, 0x65);
    expect([...avccToAnnexB(zeroLater)]).toEqual([0, 0, 0, 1, 0x09]);
    const longLater = b(0, 0, 0, 1, 0x09, 0, 0, 0, 7, 0x65, 1);
    expect([...avccToAnnexB(longLater)]).toEqual([0, 0, 0, 1, 0x09]);
    const tail = b(0, 0, 0, 1, 0x09, 0xaa, 0xbb); // three stray bytes after the unit
    expect([...avccToAnnexB(tail)]).toEqual([0, 0, 0, 1, 0x09]);
  });

  it("reads lengths of a view into a larger buffer from the view's own start", () => {
    const backing = b(0xff, 0xff, 0, 0, 0, 1, 0x68);
    expect([...avccToAnnexB(backing.subarray(2))]).toEqual([0, 0, 0, 1, 0x68]);
  });
});

describe("codecFromSps", () => {
  it.each([
    ["4-byte start code, High 4.0", [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xac], "avc1.640028"],
    ["3-byte start code, Baseline 3.1", [0, 0, 1, 0x27, 0x42, 0xc0, 0x1f], "avc1.42c01f"],
    ["a picture parameter set first", [0, 0, 0, 1, 0x68, 0x64, 0x00, 0x28], "avc1.42e01f"],
    ["two bytes after the header", [0, 0, 0, 1, 0x67, 0x64, 0x00], "avc1.42e01f"],
    ["exactly three bytes after the header", [0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x33], "avc1.4d4033"],
    ["no start code", [0, 0, 0, 4, 0x67, 0x64, 0x00, 0x28], "avc1.42e01f"],
    ["a start code alone", [0, 0, 0, 1], "avc1.42e01f"],
  ])("%s", (_, bytes, codec) => {
    expect(codecFromSps(new Uint8Array(bytes))).toBe(codec);
  });
});

describe("connectArguments", () => {
  const paced = (serial: string) => ({ serial, maxSize: 1280, maxFps: 30, videoBitRate: 2000000 });
  const full = (serial: string) => ({ serial, maxSize: 1920 });
  it.each([
    ["192.168.1.40:27183", paced("192.168.1.40:27183")],
    ["127.0.0.5:5", paced("127.0.0.5:5")],
    ["192.168.1.40", full("192.168.1.40")],
    ["machine.local:27183", full("machine.local:27183")],
    ["192.168.1.40:27183x", full("192.168.1.40:27183x")],
    [" 192.168.1.40:27183", full(" 192.168.1.40:27183")],
    ["192.168.1:27183", full("192.168.1:27183")],
  ])("%j", (target, expected) => {
    expect(connectArguments(target)).toEqual(expected);
  });
});

describe("spsInfo", () => {
  // Sequence parameter sets of libx264 (High profile, with timing information).
  const SPS_320x240_30 = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1, 0x42, 0x99, 0x60];
  const SPS_1080x1920_60 = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x2a, 0xac, 0xd9, 0x40, 0x44, 0x03, 0xc7, 0x97, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x01, 0xe0, 0x3c, 0x60, 0xc6, 0x58];
  const PPS = [0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0];
  it.each<[string, number[], { pictureMbs: number | null; frameMs: number | null } | null]>([
    ["320 x 240 at 30 fps", SPS_320x240_30, { pictureMbs: 300, frameMs: 1000 / 30 }],
    ["1080 x 1920 (cropped from 1088) at 60 fps, after a picture parameter set", [...PPS, ...SPS_1080x1920_60], { pictureMbs: 8160, frameMs: 1000 / 60 }],
    // Baseline, 16 x 16, no VUI: ue fields 0, 0 (poc type 0), 0, 0, 0, 0 (one macroblock), then frame_mbs_only 1.
    ["no timing information", [0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0b11111011, 0b11010000], { pictureMbs: 1, frameMs: null }],
    ["cut short before the picture size", SPS_320x240_30.slice(0, 10), null],
    ["no sequence parameter set", PPS, null],
  ])("%s", (_name, bytes, want) => {
    const info = spsInfo(new Uint8Array(bytes));
    if (want === null) return expect(info).toBeNull();
    expect(info?.pictureMbs).toBe(want.pictureMbs);
    if (want.frameMs === null) expect(info?.frameMs).toBeNull();
    else expect(info?.frameMs).toBeCloseTo(want.frameMs);
  });
});
