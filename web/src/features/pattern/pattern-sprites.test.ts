import { describe, expect, it } from "vitest";
import { CompanyPattern, PatternParticle } from "./pattern-particle";
import {
  SpriteSet,
  TILE_COLUMNS,
  TILE_ROWS,
  advanceCells,
  cellBox,
  figureBox,
  overlaps,
  redrawTile,
  shownSize,
  tileOf,
} from "./pattern-sprites";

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

describe("tileOf", () => {
  const box = (x: number, y: number) => ({ left: x - 10, top: y - 10, right: x + 10, bottom: y + 10 });
  it.each([
    [0, 0, 0],
    [1071, 811, TILE_COLUMNS * TILE_ROWS - 1],
    [1071, 0, TILE_COLUMNS - 1],
    [0, 811, (TILE_ROWS - 1) * TILE_COLUMNS],
    [-500, -500, 0],
    [5000, 5000, TILE_COLUMNS * TILE_ROWS - 1],
  ])("a box centred at (%s, %s) of a 1072 x 812 window is in tile %s", (x, y, tile) => {
    expect(tileOf(box(x, y), 1072, 812)).toBe(tile);
  });
});

describe("figureBox", () => {
  const inside = (a: ReturnType<typeof cellBox>, b: ReturnType<typeof cellBox>) =>
    a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
  it.each([CompanyPattern.QUELT, CompanyPattern.BRINHOLD])("%s: grows with the size and stays inside the cell's box", (pattern) => {
    let last = figureBox(pattern, 300, 200, 0);
    for (let size = 0.5; size <= 50; size += 0.5) {
      const box = figureBox(pattern, 300, 200, size);
      expect(inside(box, cellBox(pattern, 300, 200))).toBe(true);
      expect(box.right - box.left).toBeGreaterThanOrEqual(last.right - last.left);
      last = box;
    }
  });

  it("holds the chevron's corners at every rotation", () => {
    for (const size of [10, 30, 50]) {
      const box = figureBox(CompanyPattern.QUELT, 0, 0, size);
      const o = 25 - size / 2;
      const p = size / 2;
      for (let deg = 0; deg < 360; deg += 15) {
        const a = (deg * Math.PI) / 180;
        const x = o + (-p * Math.cos(a) + p * Math.sin(a));
        const y = o + (-p * Math.sin(a) - p * Math.cos(a));
        expect(x > box.left && x < box.right && y > box.top && y < box.bottom).toBe(true);
      }
    }
  });
});

describe("redrawTile", () => {
  const step = (all: PatternParticle[], tiles: number[], shown: number[]) => {
    const { ctx } = context();
    const { sprites } = recordingSprites();
    advanceCells(all, 1);
    return redrawTile(ctx, sprites, all, shown, tiles);
  };

  it("redraws a cell only when its shown size changes, and nothing once every cell stands still", () => {
    const all = cells(0, [[100, 100], [900, 700]]); // reduced motion: grow, then stand still
    const tiles = all.map((c) => tileOf(cellBox(CompanyPattern.QUELT, c.x, c.y), 1072, 812));
    expect(tiles[0]).not.toBe(tiles[1]);
    const shown: number[] = [];
    let redrawn = 0;
    for (let frames = 0; frames < 2000; frames++) redrawn += step(all, tiles, shown);
    expect(all.every((c) => c.size >= c.maxSize)).toBe(true);
    expect(all.every((c, i) => shown[i] === shownSize(c.size))).toBe(true);
    // Each cell is redrawn at most once per half-pixel step of its growth, not once a frame.
    expect(redrawn).toBeLessThanOrEqual(2 * (2 * 50 + 1));
    expect(redrawn).toBeGreaterThan(20);
    const { ctx } = context();
    const { sprites, drawn } = recordingSprites();
    for (let i = 0; i < 100; i++) expect(redrawTile(ctx, sprites, all, shown, tiles)).toBe(0);
    expect(drawn).toEqual([]);
  });

  it("redraws the neighbours that reach into a changed cell's box", () => {
    const all = cells(0.072, [[100, 100], [160, 160], [600, 600]]);
    const shown = [10, 20, 30];
    const boxes = all.map((c, i) => figureBox(CompanyPattern.QUELT, c.x, c.y, shown[i]));
    expect(overlaps(boxes[0], boxes[1])).toBe(true);
    expect(overlaps(boxes[0], boxes[2])).toBe(false);
    all[0].size = 12; // only the first changes
    all[1].size = 20;
    all[2].size = 30;
    const { ctx, ops } = context();
    const { sprites, drawn } = recordingSprites();
    expect(redrawTile(ctx, sprites, all, shown, [0, 0, 0])).toBe(1);
    expect(drawn.map(([x]) => x)).toEqual([100, 160]);
    expect(ops.filter((o) => o.startsWith("clip") || o.startsWith("clearRect"))).toHaveLength(2);
    expect(shown).toEqual([12, 20, 30]);
  });

  it("redraws one tile at a time, the one furthest behind in sum, and the others follow", () => {
    // Two cells in each of three tiles; the middle tile has the most to catch up.
    const all = cells(0, [[100, 100], [150, 100], [450, 400], [500, 400], [900, 700], [950, 700]]);
    const tiles = all.map((c) => tileOf(cellBox(CompanyPattern.QUELT, c.x, c.y), 1072, 812));
    expect(new Set(tiles).size).toBe(3);
    const sizes = [10, 10, 30, 30, 20, 20];
    all.forEach((c, i) => (c.size = sizes[i]));
    const shown: number[] = [];
    const { ctx } = context();
    const { sprites, drawn } = recordingSprites();
    expect(redrawTile(ctx, sprites, all, shown, tiles)).toBe(2);
    expect(shown).toEqual([0, 0, 30, 30, 0, 0]);
    expect(new Set(drawn.map(([x]) => x))).toEqual(new Set([450, 500]));
    expect(redrawTile(ctx, sprites, all, shown, tiles)).toBe(2);
    expect(shown).toEqual([0, 0, 30, 30, 20, 20]);
    expect(redrawTile(ctx, sprites, all, shown, tiles)).toBe(2);
    expect(redrawTile(ctx, sprites, all, shown, tiles)).toBe(0);
    expect(shown).toEqual(sizes);
  });

  it("clears the old figure of a cell that shrank", () => {
    const all = cells(0, [[300, 300]]);
    all[0].size = 31;
    const shown = [49];
    const { ctx, ops } = context();
    const { sprites } = recordingSprites();
    expect(redrawTile(ctx, sprites, all, shown, [0])).toBe(1);
    const cleared = ops.find((o) => o.startsWith("clearRect"))!.slice(10, -1).split(",").map(Number);
    const old = figureBox(CompanyPattern.QUELT, 300, 300, 49);
    expect(cleared[0]).toBeLessThanOrEqual(old.left);
    expect(cleared[1]).toBeLessThanOrEqual(old.top);
    expect(cleared[0] + cleared[2]).toBeGreaterThanOrEqual(old.right);
    expect(cleared[1] + cleared[3]).toBeGreaterThanOrEqual(old.bottom);
  });
});
