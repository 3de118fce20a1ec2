import { describe, expect, it, vi } from "vitest";
import { PictureJoiner, type JoinResult } from "./picture-join";
import { firstMbInSlice } from "./stream-codec";

// A slice NAL unit whose header starts with first_mb_in_slice = mb (ue(v)),
// followed by a marker byte so joined data can be told apart.
function slice(mb: number, key = false, marker = mb & 0xff): Uint8Array {
  const bits: number[] = [];
  const v = mb + 1;
  const len = Math.floor(Math.log2(v));
  for (let i = 0; i < len; i++) bits.push(0);
  for (let i = len; i >= 0; i--) bits.push((v >> i) & 1);
  bits.push(1); // slice_type etc. do not matter here
  while (bits.length % 8) bits.push(0);
  const body: number[] = [];
  for (let i = 0; i < bits.length; i += 8) body.push(parseInt(bits.slice(i, i + 8).join(""), 2));
  return new Uint8Array([0, 0, 0, 1, key ? 0x65 : 0x41, ...body, 0xee, marker]);
}

describe("firstMbInSlice", () => {
  it.each([
    ["first slice, 4-byte start code", [0, 0, 0, 1, 0x65, 0x88, 0x84], 0],
    ["3-byte start code", [0, 0, 1, 0x41, 0x9a], 0],
    ["ue 1", [0, 0, 0, 1, 0x41, 0x40], 1],
    ["ue 2040 of a 1080 x 1920 picture's second quarter", [...slice(2040)], 2040],
    ["ue 8159, the last macroblock row", [...slice(8159)], 8159],
    // 00 00 03 is an emulation prevention byte: 16 zero bits, a one, then 16 more bits.
    ["over an emulation prevention byte", [0, 0, 0, 1, 0x65, 0, 0, 3, 0x80, 0, 0], 65535],
    ["parameter set", [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28], null],
    ["SEI", [0, 0, 0, 1, 0x06, 0x05], null],
    ["header cut short", [0, 0, 0, 1, 0x41, 0x00], null],
    ["nothing after the start code", [0, 0, 0, 1], null],
    ["no start code", [0x41, 0x88], null],
  ])("%s", (_name, bytes, expected) => {
    expect(firstMbInSlice(new Uint8Array(bytes))).toBe(expected);
  });
});

const out = (r: JoinResult) => r.ready.map((p) => [p.pts, p.parts, p.key]);
const QUARTERS = [0, 2040, 4080, 6120];
const HALVES = [0, 4080];
// 1080 x 1920: 68 x 120 macroblocks.
const MBS = 8160;
const FRAME = 1000 / 30;

// Feeds pictures of the given slice starts, one frame interval apart, slices
// 1 ms apart; yields each slice's result.
function stream(j: PictureJoiner, from = { pts: 0, at: 0 }) {
  return (starts: number[], key = false) =>
    starts.map((mb) => {
      from.pts++;
      from.at++;
      const r = j.push(from.pts, key, slice(mb, key, from.pts & 0xff), from.at);
      if (mb === starts[starts.length - 1]) from.at += FRAME;
      return r;
    });
}

describe("PictureJoiner", () => {
  it("holds the first one-slice picture one frame interval at most, then passes each on as it comes", () => {
    const j = new PictureJoiner();
    expect(out(j.push(1, true, slice(0, true), 100))).toEqual([]);
    expect(j.deadline).toBeCloseTo(100 + FRAME);
    expect(out(j.expire())).toEqual([[1, [1], true]]);
    expect(j.deadline).toBeNull();
    // The next begins: the first was whole, so one slice is the layout.
    for (let pts = 2; pts < 10; pts++) expect(out(j.push(pts, false, slice(0), 100 + pts * FRAME))).toEqual([[pts, [pts], false]]);
    expect(j.holding).toBe(false);
  });

  it("takes the frame interval from the stream's timing", () => {
    const j = new PictureJoiner();
    j.setStream(MBS, 1000 / 60);
    j.push(1, true, slice(0, true), 10);
    j.push(2, true, slice(2040, true), 11);
    expect(j.deadline).toBeCloseTo(11 + 1000 / 60);
    j.setStream(null, null);
    expect(j.deadline).toBeCloseTo(11 + FRAME);
  });

  it("joins four slices into one picture and sends each later picture at its last slice", () => {
    const j = new PictureJoiner();
    j.setStream(MBS, null);
    const feed = stream(j);
    const first = feed(QUARTERS, true);
    expect(first.flatMap(out)).toEqual([]); // the first waits for the next, or its deadline
    expect(j.deadline).toBeCloseTo(4 + FRAME);
    const second = feed(QUARTERS);
    expect(out(second[0])).toEqual([[4, [1, 2, 3, 4], true]]);
    expect(out(second[3])).toEqual([[8, [5, 6, 7, 8], false]]);
    for (let picture = 0; picture < 3; picture++) {
      const r = feed(QUARTERS);
      expect(r.slice(0, 3).flatMap(out)).toEqual([]);
      const parts = [9, 10, 11, 12].map((p) => p + picture * 4);
      expect(out(r[3])).toEqual([[parts[3], parts, false]]);
    }
    // The last of a burst waits for nothing.
    expect(j.holding).toBe(false);
    // Each chunk is its slices back to back, in order.
    const markers = [...second[0].ready[0].data].filter((_, i, a) => a[i - 1] === 0xee);
    expect(markers).toEqual([1, 2, 3, 4]);
  });

  it("treats a parameter-set block or a unit that is not a slice as a picture boundary", () => {
    const j = new PictureJoiner();
    j.push(1, true, slice(0, true), 0);
    j.push(2, true, slice(4080, true), 1);
    expect(out(j.boundary())).toEqual([[2, [1, 2], true]]);
    expect(out(j.boundary())).toEqual([]);
    j.push(3, false, slice(0), 2);
    const sei = new Uint8Array([0, 0, 0, 1, 0x06, 0x05, 0x01]);
    expect(out(j.push(4, false, sei, 3))).toEqual([[3, [3], false], [4, [4], false]]);
  });

  it("costs no held picture when the layout changes: the new one is learnt from its first picture", () => {
    const j = new PictureJoiner();
    j.setStream(MBS, null);
    const feed = stream(j);
    const orphaned: number[] = [];
    const layouts = [QUARTERS, QUARTERS, HALVES, HALVES, HALVES, QUARTERS, QUARTERS, [0, 2720, 5440], [0, 2720, 5440]];
    const sentAt: string[] = [];
    for (const starts of layouts) {
      const r = feed(starts);
      r.forEach((x, i) => {
        orphaned.push(...x.orphaned);
        for (const p of x.ready) sentAt.push(`${p.parts.length}@${i === starts.length - 1 ? "last" : i}`);
      });
      if (j.holding) {
        // A picture of a layout not yet seen whole waits one frame interval at most.
        expect(j.deadline).not.toBeNull();
        sentAt.push(...j.expire().ready.map((p) => `${p.parts.length}@deadline`));
      }
    }
    expect(orphaned).toEqual([]);
    expect(sentAt).toEqual(["4@deadline", "4@last", "2@deadline", "2@last", "2@last", "4@deadline", "4@last", "3@deadline", "3@last"]);
  });

  it("decodes a picture with more slices than the learnt layout whole", () => {
    const j = new PictureJoiner();
    j.setStream(MBS, null);
    const feed = stream(j);
    // Two pictures that lost their last slices on the way: the second goes out as the stream's new layout.
    feed(QUARTERS);
    feed(QUARTERS);
    feed([0, 2040]);
    feed([0, 2040]);
    const next = feed(QUARTERS);
    expect(out(next[0])).toEqual([[12, [11, 12], false]]);
    // [0, 2040] cannot be all of a picture of 8160 macroblocks: the four slices go out together.
    expect(next.flatMap(out).filter((p) => p[0] !== 12)).toEqual([]);
    expect(next.flatMap((r) => r.orphaned)).toEqual([]);
    expect(out(j.expire())).toEqual([[16, [13, 14, 15, 16], false]]);

    // A stream that gave a picture several slices is not taken for one of one slice.
    const k = new PictureJoiner();
    const more = stream(k);
    more(HALVES, true);
    more([0]);
    more([0]);
    more([0]);
    const grown = more([0, 2040, 4080]);
    expect(out(grown[0])).toEqual([[5, [5], false]]);
    expect(grown.slice(1).flatMap(out)).toEqual([]);
    expect(out(k.expire())).toEqual([[8, [6, 7, 8], false]]);
  });

  it("drops a slice that comes after its picture went out, and learns the layout again", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const j = new PictureJoiner();
    j.push(1, true, slice(0, true), 0);
    expect(out(j.expire())).toEqual([[1, [1], true]]);
    expect(j.push(2, true, slice(4080, true), 50).orphaned).toEqual([2]);
    expect(warn).toHaveBeenCalledTimes(1);
    // No layout is trusted now: the next picture waits to be seen whole, and the one after goes out at its last slice.
    j.push(3, false, slice(0), 60);
    expect(out(j.push(4, false, slice(4080), 61))).toEqual([]);
    expect(out(j.push(5, false, slice(0), 90))).toEqual([[4, [3, 4], false]]);
    expect(out(j.push(6, false, slice(4080), 91))).toEqual([[6, [5, 6], false]]);
  });

  it("keeps a picture short of its layout past the deadline, drops it when the next begins, and takes the same shortfall twice as the new layout", () => {
    const j = new PictureJoiner();
    const feed = stream(j);
    feed(QUARTERS);
    feed(QUARTERS); // layout learnt
    feed([0, 2040]); // the rest never came
    expect(j.deadline).toBeNull();
    expect(out(j.expire())).toEqual([]);
    const next = feed(QUARTERS);
    expect(next[0].orphaned).toEqual([9, 10]);
    expect(out(next[0])).toEqual([]);
    expect(out(next[3])).toEqual([[14, [11, 12, 13, 14], false]]);
    // Two pictures of two slices in a row: the stream now cuts its pictures so.
    feed([0, 2040]);
    const first = feed([0, 2040]);
    expect(first[0].orphaned).toEqual([15, 16]);
    const third = feed([0, 2040]);
    expect(out(third[0])).toEqual([[18, [17, 18], false]]);
    expect(out(third[1])).toEqual([[20, [19, 20], false]]);
  });

  it("drops slices that arrive before any picture began, and a picture whose slices go backwards", () => {
    const j = new PictureJoiner();
    expect(j.push(1, false, slice(2040), 0).orphaned).toEqual([1]);
    j.push(2, false, slice(0), 1);
    j.push(3, false, slice(4080), 2);
    expect(j.push(4, false, slice(2040), 3).orphaned).toEqual([2, 3, 4]);
  });

  it("forgets what it learnt on reset", () => {
    const j = new PictureJoiner();
    const feed = stream(j);
    feed(HALVES);
    feed(HALVES);
    j.reset();
    expect(j.holding).toBe(false);
    expect(feed(HALVES).flatMap(out)).toEqual([]);
  });
});
