import { describe, expect, it } from "vitest";
import { CompanyPattern, PatternParticle } from "./pattern-particle";
import { CLUSTER_PX, SpriteSet, cellBox, overlaps, shownSize, stepFrame } from "./pattern-sprites";

function context() {
  const ops: string[] = [];
  const ctx = new Proxy({} as Record<string, unknown>, {
    get: (_t, prop: string) => (...args: unknown[]) => ops.push(`${prop}(${args.join(",")})`),
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, ops };
}

function cells(speedFactor: number, places: [number, number][]) {
  const { ctx } = context();
  return places.map(
    ([x, y], i) =>
      new PatternParticle({
        companyPattern: CompanyPattern.QUELT,
        width: 1072,
        height: 812,
        ctx,
        x,
        y,
        color: "#009fe3",
        shadowColor: "#4fdcff",
        delay: 0,
        speedFactor,
        random: () => (i + 1) / (places.length + 1),
      }),
  );
}

function recordingSprites() {
  const drawn: [number, number][] = [];
  const sprites = { draw: (_ctx: unknown, cell: PatternParticle, size: number) => size > 0 && drawn.push([cell.x, size]) };
  return { sprites: sprites as unknown as SpriteSet, drawn };
}

describe("shownSize", () => {
  it.each([
    [0, 0],
    [-1, 0],
    [0.1, 0.5],
    [30.24, 30],
    [30.26, 30.5],
    [50, 50],
  ])("%s -> %s", (size, shown) => expect(shownSize(size)).toBe(shown));
});

describe("stepFrame", () => {
  it("redraws a cell only when its shown size changes, and nothing once every cell stands still", () => {
    const all = cells(0, [[100, 100], [400, 100]]); // reduced motion: grow, then stand still
    const boxes = all.map((c) => cellBox(CompanyPattern.QUELT, c.x, c.y));
    const shown: number[] = [];
    const { ctx } = context();
    const { sprites, drawn } = recordingSprites();
    let frames = 0;
    let redrawn = 0;
    for (; frames < 2000; frames++) redrawn += stepFrame(ctx, sprites, all, boxes, shown);
    expect(all.every((c) => c.size >= c.maxSize)).toBe(true);
    // Each cell is redrawn once per half-pixel step of its growth, not once a frame.
    expect(redrawn).toBeLessThanOrEqual(2 * (2 * 50 + 1));
    expect(redrawn).toBeGreaterThan(20);
    drawn.length = 0;
    for (let i = 0; i < 100; i++) expect(stepFrame(ctx, sprites, all, boxes, shown)).toBe(0);
    expect(drawn).toEqual([]);
  });

  it("redraws the neighbours that reach into a changed cell's box", () => {
    const all = cells(0.072, [[100, 100], [160, 160], [600, 600]]);
    const boxes = all.map((c) => cellBox(CompanyPattern.QUELT, c.x, c.y));
    expect(overlaps(boxes[0], boxes[1])).toBe(true);
    expect(overlaps(boxes[0], boxes[2])).toBe(false);
    const shown = [10, 20, 30];
    for (const c of all) c.counter = 1; // past the delay
    all[0].size = 12; // only the first changes
    all[1].size = 20 - all[1].sizeStep;
    all[2].size = 30 - all[2].sizeStep;
    const { ctx, ops } = context();
    const { sprites, drawn } = recordingSprites();
    expect(stepFrame(ctx, sprites, all, boxes, shown)).toBe(1);
    expect(drawn.map(([x]) => x)).toEqual([100, 160]);
    expect(ops.filter((o) => o.startsWith("clip") || o.startsWith("clearRect"))).toHaveLength(2);
  });
  it("redraws one cluster a frame: the cell furthest behind and those behind near it; the rest follow", () => {
    // Pairs of cells close together, the pairs far apart; all past their delay and behind the canvas.
    const places = Array.from({ length: 4 }, (_, k) => [
      [400 * k, 0],
      [400 * k + CLUSTER_PX, 0],
    ]).flat() as [number, number][];
    const all = cells(0, places);
    const boxes = all.map((c) => cellBox(CompanyPattern.QUELT, c.x, c.y));
    all.forEach((c, i) => {
      c.counter = 1;
      c.size = 3 * (i + 1);
    });
    const shown: number[] = [];
    const { ctx } = context();
    const { sprites, drawn } = recordingSprites();
    // The last pair is furthest behind: it goes first, alone.
    expect(stepFrame(ctx, sprites, all, boxes, shown)).toBe(2);
    expect([...new Set(drawn.map(([x]) => x))]).toEqual([1200, 1200 + CLUSTER_PX]);
    expect(shown.slice(0, 6)).toEqual([0, 0, 0, 0, 0, 0]);
    let frames = 1;
    while (stepFrame(ctx, sprites, all, boxes, shown) > 0 && frames < 1000) frames++;
    expect(all.every((c, i) => shown[i] === shownSize(c.size))).toBe(true);
    expect(frames).toBeLessThan(1000);
  });
});
