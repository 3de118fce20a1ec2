import { describe, expect, it } from "vitest";
import { avccToAnnexB, base64ToBytes, codecFromSps, connectArguments, isAnnexB } from "./stream-codec";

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
