import { describe, expect, it } from "vitest";
import type { ImageData as VncImage } from "@/lib/bindings";
import { canvasOffset, paintOrder } from "./paint-batch";

const img = (x: number, y: number, w: number, h: number, tag: number, data?: number[]): VncImage => ({
  rect: { x, y, width: w, height: h },
  data: data ?? Array(w * h * 4).fill(tag),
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
