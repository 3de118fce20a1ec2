import { afterEach, describe, expect, it, vi } from "vitest";
import type { ImageData as VncImage } from "@/lib/bindings";
import { canvasOffset, paint, paintOrder } from "./paint-batch";

const img = (x: number, y: number, w: number, h: number, tag: number, data?: number[]): VncImage => ({
  rect: { x, y, width: w, height: h },
  data: Uint8Array.from(data ?? Array(w * h * 4).fill(tag)),
});
const tags = (list: VncImage[]) => list.map((i) => `${i.rect.x},${i.rect.y}:${i.data[0]}`);

describe("paintOrder", () => {
  it.each([
    ["one rectangle three times: the last", [img(0, 0, 1, 1, 1), img(0, 0, 1, 1, 2), img(0, 0, 1, 1, 3)], ["0,0:3"]],
    ["two rectangles: both, in order", [img(0, 0, 1, 1, 1), img(5, 0, 1, 1, 2)], ["0,0:1", "5,0:2"]],
    // Kept at its last place: B may not be drawn over A's newer pixels.
    ["A, B, A: B then the newest A", [img(0, 0, 4, 4, 1), img(2, 2, 4, 4, 2), img(0, 0, 4, 4, 3)], ["2,2:2", "0,0:3"]],
    ["same place, other size: distinct", [img(0, 0, 2, 1, 1), img(0, 0, 1, 2, 2)], ["0,0:1", "0,0:2"]],
    ["empty or wrongly sized data: skipped", [img(0, 0, 0, 1, 1), img(1, 0, 2, 1, 2, [1, 2, 3, 4]), img(2, 0, 1, 1, 3)], ["2,0:3"]],
  ])("%s", (_what, batch, expected) => {
    expect(tags(paintOrder(batch))).toEqual(expected);
  });
});

describe("paint", () => {
  // jsdom has no canvas: an ImageData that keeps what it was made over.
  class FakeImageData {
    constructor(
      readonly data: Uint8ClampedArray,
      readonly width: number,
      readonly height: number,
    ) {}
  }
  afterEach(() => vi.unstubAllGlobals());

  it("puts exact pixels from a binary payload, over its own bytes, in paint order", () => {
    vi.stubGlobal("ImageData", FakeImageData);
    // Two payloads in one fetched body, as the bridge hands them on.
    const body = new ArrayBuffer(64);
    const first = new Uint8Array(body, 8, 2 * 1 * 4);
    first.set([255, 0, 0, 255, 0, 255, 0, 255]);
    const second = new Uint8Array(body, 24, 4);
    second.set([1, 2, 3, 4]);
    const put: { data: Uint8ClampedArray; w: number; x: number; y: number }[] = [];
    const ctx = {
      putImageData: (d: FakeImageData, x: number, y: number) => put.push({ data: d.data, w: d.width, x, y }),
    } as unknown as CanvasRenderingContext2D;
    const batch: VncImage[] = [
      { rect: { x: 3, y: 4, width: 2, height: 1 }, data: first },
      { rect: { x: 0, y: 0, width: 1, height: 1 }, data: second },
    ];
    paint(ctx, paintOrder(batch));
    expect(put.map((p) => [p.x, p.y, p.w, Array.from(p.data)])).toEqual([
      [3, 4, 2, [255, 0, 0, 255, 0, 255, 0, 255]],
      [0, 0, 1, [1, 2, 3, 4]],
    ]);
    // No copy: the ImageData's pixels are the payload's bytes.
    expect(put[0].data.buffer).toBe(body);
    expect(put[0].data.byteOffset).toBe(8);
  });

  it("still takes a list of numbers (a test's fake bridge)", () => {
    vi.stubGlobal("ImageData", FakeImageData);
    const put: Uint8ClampedArray[] = [];
    const ctx = { putImageData: (d: FakeImageData) => put.push(d.data) } as unknown as CanvasRenderingContext2D;
    const numbers = { rect: { x: 0, y: 0, width: 1, height: 1 }, data: [9, 8, 7, 6] } as unknown as VncImage;
    paint(ctx, paintOrder([numbers]));
    expect(put.map((d) => Array.from(d))).toEqual([[9, 8, 7, 6]]);
  });
});

describe("canvasOffset", () => {
  const box = { left: 24.4, top: 100.2 } as DOMRect;
  it.each([
    [{ clientX: 124.6, clientY: 150.9 }, { x: 100, y: 51 }],
    [{ clientX: 24.1, clientY: 99.9 }, { x: 0, y: 0 }],
    [{ clientX: 2000, clientY: 900 }, { x: 1023, y: 639 }],
  ])("rounds %o to whole canvas pixels", (event, expected) => {
    expect(canvasOffset(event, box)).toEqual(expected);
  });
});
