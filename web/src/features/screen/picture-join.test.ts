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

describe("PictureJoiner", () => {
  it("passes one-slice pictures on as they come once the first is known whole", () => {
    const j = new PictureJoiner();
    expect(out(j.push(1, true, slice(0, true)))).toEqual([]); // the first waits for the next
    expect(out(j.push(2, false, slice(0)))).toEqual([[1, [1], true], [2, [2], false]]);
    for (let pts = 3; pts < 10; pts++) expect(out(j.push(pts, false, slice(0)))).toEqual([[pts, [pts], false]]);
    expect(j.holding).toBe(false);
  });

  it("joins four slices into one picture and sends each later picture at its last slice", () => {
    const j = new PictureJoiner();
    const seen: ReturnType<typeof out> = [];
    let pts = 0;
    const datas: Uint8Array[] = [];
    for (let picture = 0; picture < 4; picture++) {
      QUARTERS.forEach((mb, i) => {
        const r = j.push(++pts, picture === 0, slice(mb, picture === 0, picture * 16 + i));
        seen.push(...out(r));
        datas.push(...r.ready.map((p) => p.data));
        // From the second picture on, its last slice sends it.
        if (picture >= 2 && i === 3) expect(out(r)).toEqual([[pts, [pts - 3, pts - 2, pts - 1, pts], false]]);
      });
    }
    expect(seen).toEqual([
      [4, [1, 2, 3, 4], true], // the first went out when the second began
      [8, [5, 6, 7, 8], false],
      [12, [9, 10, 11, 12], false],
      [16, [13, 14, 15, 16], false],
    ]);
    // Each chunk is its slices back to back, in order.
    const first = datas[0];
    expect(first.length).toBe(QUARTERS.reduce((n, mb, i) => n + slice(mb, true, i).length, 0));
    const markers = [...first].filter((_, i, a) => a[i - 1] === 0xee);
    expect(markers).toEqual([0, 1, 2, 3]);
  });

  it("treats a parameter-set block or a unit that is not a slice as a picture boundary", () => {
    const j = new PictureJoiner();
    j.push(1, true, slice(0, true));
    j.push(2, true, slice(4080, true));
    expect(out(j.boundary())).toEqual([[2, [1, 2], true]]);
    expect(out(j.boundary())).toEqual([]);
    j.push(3, false, slice(0));
    const sei = new Uint8Array([0, 0, 0, 1, 0x06, 0x05, 0x01]);
    expect(out(j.push(4, false, sei))).toEqual([[3, [3], false], [4, [4], false]]);
  });

  it("sends what is held when nothing more comes, and drops a slice of a picture already sent", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const j = new PictureJoiner();
    j.push(1, true, slice(0, true));
    expect(out(j.idle())).toEqual([[1, [1], true]]);
    expect(j.push(2, true, slice(4080, true)).orphaned).toEqual([2]);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it("learns the layout of a picture sent when idle once the next begins", () => {
    const j = new PictureJoiner();
    j.push(1, true, slice(0, true));
    j.push(2, true, slice(4080, true));
    expect(out(j.idle())).toEqual([[2, [1, 2], true]]);
    j.push(3, false, slice(0));
    expect(out(j.push(4, false, slice(4080)))).toEqual([[4, [3, 4], false]]);
  });

  it("waits for the next picture for good once a stream breaks its slice layout", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const j = new PictureJoiner();
    j.push(1, false, slice(0));
    j.push(2, false, slice(4080));
    j.push(3, false, slice(0)); // layout [0, 4080] learnt
    expect(out(j.push(4, false, slice(4080)))).toEqual([[4, [3, 4], false]]);
    j.push(5, false, slice(0));
    // A picture of three slices: its first two went out at the old layout's end.
    expect(out(j.push(6, false, slice(4080)))).toEqual([[6, [5, 6], false]]);
    expect(j.push(7, false, slice(6120)).orphaned).toEqual([7]);
    // From now on a picture goes out only when the next begins: whole.
    j.push(9, false, slice(0));
    expect(out(j.push(10, false, slice(4080)))).toEqual([]);
    expect(out(j.push(11, false, slice(0)))).toEqual([[10, [9, 10], false]]);
    expect(out(j.push(12, false, slice(4080)))).toEqual([]);
    vi.restoreAllMocks();
  });

  it("drops a picture that lost its last slices on the way, and takes the same shortfall twice as the new layout", () => {
    const j = new PictureJoiner();
    let pts = 0;
    const picture = (starts: number[]) => starts.map((mb) => j.push(++pts, false, slice(mb)));
    picture(QUARTERS);
    picture(QUARTERS); // layout learnt
    picture([0, 2040]); // the rest never came
    const next = picture(QUARTERS);
    expect(next[0].orphaned).toEqual([pts - 5, pts - 4]);
    expect(out(next[0])).toEqual([]);
    expect(out(next[3])).toEqual([[pts, [pts - 3, pts - 2, pts - 1, pts], false]]);
    // Two pictures of two slices in a row: the stream now cuts its pictures so.
    picture([0, 2040]);
    const first = picture([0, 2040]);
    expect(first[0].orphaned).toEqual([pts - 3, pts - 2]);
    const third = picture([0, 2040]);
    expect(out(third[0])).toEqual([[pts - 2, [pts - 3, pts - 2], false]]);
    expect(out(third[1])).toEqual([[pts, [pts - 1, pts], false]]);
  });

  it("drops slices that arrive before any picture began, and a picture whose slices go backwards", () => {
    const j = new PictureJoiner();
    expect(j.push(1, false, slice(2040)).orphaned).toEqual([1]);
    j.push(2, false, slice(0));
    j.push(3, false, slice(4080));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(j.push(4, false, slice(2040)).orphaned).toEqual([2, 3, 4]);
    vi.restoreAllMocks();
  });
});
