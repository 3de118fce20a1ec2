import { describe, expect, it, vi } from "vitest";
import { X264_MBS, X264_PPS, X264_SPS, sliceUnit } from "@/testing/h264-units";
import { LINK_REPAIR_MS, PictureJoiner, type JoinResult } from "./picture-join";
import { ParameterSets, firstMbInSlice, sliceHeader } from "./stream-codec";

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
const FRAME = 1000 / 30;
const WAIT = FRAME + LINK_REPAIR_MS;

function joiner(): PictureJoiner {
  const sets = new ParameterSets();
  sets.add(new Uint8Array([...X264_SPS, ...X264_PPS]));
  const j = new PictureJoiner();
  j.setStream(X264_MBS, null, sets);
  return j;
}

// Feeds pictures of the given slice starts, one frame interval apart, slices
// 1 ms apart, each picture with the next frame_num and picture order count;
// yields each slice's result.
function stream(j: PictureJoiner, from = { pts: 0, at: 0, picture: 0 }) {
  return (starts: number[], key = false, size = 0) => {
    const picture = from.picture++;
    return starts.map((mb, i) => {
      from.pts++;
      from.at++;
      const unit = [...sliceUnit({ firstMb: mb, key, frameNum: picture % 16, poc: (2 * picture) % 64, marker: from.pts }), ...new Array(size).fill(0x55)];
      const r = j.push(from.pts, key, new Uint8Array(unit), from.at);
      if (i === starts.length - 1) from.at += FRAME;
      return r;
    });
  };
}

describe("sliceHeader", () => {
  const sets = new ParameterSets();
  sets.add(new Uint8Array([...X264_SPS, ...X264_PPS]));
  const picture = (f: Parameters<typeof sliceUnit>[0]) => sliceHeader(new Uint8Array(sliceUnit(f)), sets)?.picture;
  it("gives the slices of one picture one identity, whatever their first macroblock", () => {
    expect(picture({ firstMb: 4080, frameNum: 3, poc: 6 })).toBe(picture({ firstMb: 0, frameNum: 3, poc: 6 }));
  });
  it.each([
    ["frame_num", { frameNum: 4, poc: 6 }],
    ["pic_order_cnt_lsb", { frameNum: 3, poc: 8 }],
    ["nal_ref_idc zero", { frameNum: 3, poc: 6, reference: false }],
    ["an IDR picture", { frameNum: 3, poc: 6, key: true }],
  ])("tells pictures apart by %s", (_name, fields) => {
    expect(picture({ firstMb: 0, ...fields })).not.toBe(picture({ firstMb: 0, frameNum: 3, poc: 6 }));
  });
  it("tells two IDR pictures apart by idr_pic_id", () => {
    expect(picture({ firstMb: 0, key: true, idrPicId: 1 })).not.toBe(picture({ firstMb: 0, key: true, idrPicId: 0 }));
  });
});

describe("PictureJoiner", () => {
  it("holds the first one-slice picture until the next begins or its deadline, then passes each on as it comes", () => {
    const j = joiner();
    const feed = stream(j, { pts: 0, at: 100, picture: 0 });
    expect(feed([0], true, 400).flatMap(out)).toEqual([]);
    expect(j.deadline).toBeCloseTo(101 + WAIT);
    expect(out(j.expire())).toEqual([[1, [1], true]]);
    expect(j.deadline).toBeNull();
    // The next begins: the first was whole, so one slice is the layout for pictures no larger.
    for (let pts = 2; pts < 10; pts++) expect(feed([0]).flatMap(out)).toEqual([[pts, [pts], false]]);
    expect(j.holding).toBe(false);
  });

  it("takes the frame interval from the stream's timing", () => {
    const j = joiner();
    j.setStream(X264_MBS, 1000 / 60);
    j.push(1, true, new Uint8Array(sliceUnit({ firstMb: 0, key: true })), 10);
    expect(j.deadline).toBeCloseTo(10 + 1000 / 60 + LINK_REPAIR_MS);
    j.setStream(null, null);
    expect(j.deadline).toBeCloseTo(10 + WAIT);
  });

  it("joins four slices into one picture and sends each later picture at its last slice", () => {
    const j = joiner();
    const feed = stream(j);
    const first = feed(QUARTERS, true);
    expect(first.flatMap(out)).toEqual([]); // the first waits for the next, or its deadline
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
    const j = joiner();
    const feed = stream(j);
    feed(HALVES, true);
    expect(out(j.boundary())).toEqual([[2, [1, 2], true]]);
    expect(out(j.boundary())).toEqual([]);
    feed([0]);
    const sei = new Uint8Array([0, 0, 0, 1, 0x06, 0x05, 0x01]);
    expect(out(j.push(4, false, sei, 300))).toEqual([[3, [3], false], [4, [4], false]]);
  });

  it("never joins slices of two pictures: a slice of the next one ends the held picture, and without its first slice it is dropped", () => {
    const j = joiner();
    const a = (mb: number) => new Uint8Array(sliceUnit({ firstMb: mb, frameNum: 1, poc: 2 }));
    const b = (mb: number) => new Uint8Array(sliceUnit({ firstMb: mb, frameNum: 2, poc: 4 }));
    j.push(1, false, a(0), 0);
    j.push(2, false, a(2040), 1);
    const next = j.push(3, false, b(4080), 2);
    expect(out(next)).toEqual([[2, [1, 2], false]]);
    expect(next.orphaned).toEqual([3]);
    expect(j.push(4, false, b(6120), 3).orphaned).toEqual([4]);
    expect(j.holding).toBe(false);
  });

  it("costs no held picture when the layout changes: the new one is learnt from its first picture", () => {
    const j = joiner();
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
        // A picture of a layout not yet seen whole waits for its deadline at most.
        expect(j.deadline).not.toBeNull();
        sentAt.push(...j.expire().ready.map((p) => `${p.parts.length}@deadline`));
      }
    }
    expect(orphaned).toEqual([]);
    expect(sentAt).toEqual(["4@deadline", "4@last", "2@deadline", "2@last", "2@last", "4@deadline", "4@last", "3@deadline", "3@last"]);
  });

  it("decodes a picture with more slices than the learnt layout whole", () => {
    const j = joiner();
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
  });

  it("trusts one slice only in a stream that has shown no picture of several, and only as large as one seen whole", () => {
    // Cut by size: a still screen gives small one-slice pictures, a busy one a large first slice and more.
    const j = joiner();
    const feed = stream(j);
    feed([0], true, 300);
    feed([0], false, 20);
    expect(feed([0], false, 20).flatMap(out)).toEqual([[3, [3], false]]);
    const busy = feed([0, 2040, 4080], false, 1400);
    expect(busy.flatMap(out)).toEqual([]);
    expect(out(feed([0], false, 20)[0])).toEqual([[6, [4, 5, 6], false]]);
    // Several slices seen: a one-slice picture waits for the next to begin.
    expect(feed([0], false, 20).flatMap(out)).toEqual([[7, [7], false]]);
    expect(j.holding).toBe(true);
  });

  it("drops a slice that comes after its picture went out, and learns the layout again", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const j = joiner();
    const feed = stream(j);
    feed([0], true);
    expect(out(j.expire())).toEqual([[1, [1], true]]);
    const late = j.push(2, true, new Uint8Array(sliceUnit({ firstMb: 4080, key: true })), 200);
    expect(late.orphaned).toEqual([2]);
    expect(warn).toHaveBeenCalledTimes(1);
    // No layout is trusted now: the next picture waits to be seen whole, and the one after goes out at its last slice.
    const next = stream(j, { pts: 2, at: 300, picture: 1 });
    expect(next(HALVES).flatMap(out)).toEqual([]);
    const after = next(HALVES);
    expect(out(after[0])).toEqual([[4, [3, 4], false]]);
    expect(out(after[1])).toEqual([[6, [5, 6], false]]);
  });

  it("keeps a picture short of its layout past the deadline, drops it when the next begins, and takes the same shortfall twice as the new layout", () => {
    const j = joiner();
    j.setStream(null, null); // picture size unknown: a layout of two slices can be whole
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
    const j = joiner();
    const s = (mb: number) => new Uint8Array(sliceUnit({ firstMb: mb }));
    expect(j.push(1, false, s(2040), 0).orphaned).toEqual([1]);
    j.push(2, false, s(0), 1);
    j.push(3, false, s(4080), 2);
    expect(j.push(4, false, s(2040), 3).orphaned).toEqual([2, 3, 4]);
  });

  it("forgets what it learnt on reset", () => {
    const j = joiner();
    const feed = stream(j);
    feed(HALVES);
    feed(HALVES);
    j.reset();
    expect(j.holding).toBe(false);
    expect(feed(HALVES).flatMap(out)).toEqual([]);
  });
});
