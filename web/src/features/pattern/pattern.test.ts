import { describe, expect, it } from "vitest";
import { CompanyPattern, PatternParticle, type DrawingContext } from "./pattern-particle";
import { particleSpeed, presetFor, ringCells } from "./pattern-presets";

function recordingContext() {
  const calls: string[] = [];
  const ctx = new Proxy({} as Record<string, unknown>, {
    get: (target, prop: string) =>
      prop in target ? target[prop] : (...args: unknown[]) => calls.push(`${prop}(${args.map((a) => (typeof a === "number" ? a.toFixed(1) : a)).join(",")})`),
    set: (target, prop: string, value) => {
      target[prop] = value;
      calls.push(`${prop}=${value}`);
      return true;
    },
  });
  return { ctx: ctx as unknown as DrawingContext, calls };
}

function cell(over: Partial<ConstructorParameters<typeof PatternParticle>[0]> = {}) {
  const { ctx, calls } = recordingContext();
  // A fixed random source: every draw is the middle of its range.
  const p = new PatternParticle({
    companyPattern: CompanyPattern.QUELT,
    width: 1072,
    height: 812,
    ctx,
    x: 100,
    y: 100,
    color: "#009fe3",
    shadowColor: "#4fdcff",
    delay: 0,
    speedFactor: 0.072,
    random: () => 0.5,
    ...over,
  });
  return { p, calls };
}

describe("ringCells", () => {
  it("puts 1, 6, 12, 18 and 25 cells on the rings of a 1072 x 812 window", () => {
    const colours = ["a", "b", "c"];
    const cells = ringCells(1072, 812, 144, colours, ["s0", "s1", "s2"], false);
    expect(cells).toHaveLength(62);
    const perRing = new Map<number, number>();
    for (const c of cells) perRing.set(c.delay, (perRing.get(c.delay) ?? 0) + 1);
    expect([...perRing]).toEqual([
      [0, 1],
      [144, 6],
      [288, 12],
      [432, 18],
      [576, 25],
    ]);
    expect(cells[0]).toEqual({ x: 536, y: 406, color: "a", shadowColor: "s0", delay: 0 });
    // First cell of the second ring sits to the right of the centre; colours cycle per ring.
    expect(cells[1]).toMatchObject({ x: 680, y: 406, color: "a" });
    expect(cells.slice(1, 5).map((c) => c.color)).toEqual(["a", "b", "c", "a"]);
  });

  it("starts every cell at once under reduced motion", () => {
    const cells = ringCells(1072, 812, 144, ["a"], ["s"], true);
    expect(cells.every((c) => c.delay === 0)).toBe(true);
  });

  it("places nothing on an empty area or without colours", () => {
    expect(ringCells(0, 0, 144, ["a"], ["s"], false)).toEqual([]);
    expect(ringCells(100, 100, 144, [], ["s"], false)).toEqual([]);
  });
});

describe("particleSpeed", () => {
  it.each([
    [72, false, 0.072],
    [72.9, false, 0.072],
    [1, false, 0.001],
    [99, false, 0.099],
    [100, false, 0.1],
    [500, false, 0.1],
    [0, false, 0],
    [-5, false, 0],
    [0.5, false, 0],
    [72, true, 0],
  ])("speed %s, reduced motion %s -> %s", (speed, reduced, factor) => {
    expect(particleSpeed(speed, reduced)).toBeCloseTo(factor, 10);
  });
});

describe("PatternParticle", () => {
  it("waits for its delay, grows to its size, then pulses between its bounds", () => {
    const { p } = cell({ delay: 10 });
    // counterStep = 2 + (1072 + 812) * 0.01 = 20.84: one waiting step passes 10.
    p.appear();
    expect(p.size).toBe(0);
    p.appear();
    expect(p.size).toBeCloseTo(0.2);
    let steps = 0;
    while (!p.isShimmer && steps++ < 10000) p.appear();
    expect(p.size).toBeGreaterThanOrEqual(p.maxSize - p.speed);
    const seen: number[] = [];
    for (let i = 0; i < 5000; i++) {
      p.appear();
      seen.push(p.size);
    }
    expect(Math.min(...seen)).toBeLessThanOrEqual(p.minSize);
    expect(Math.min(...seen)).toBeGreaterThan(p.minSize - 2 * p.speed);
    expect(Math.max(...seen)).toBeLessThan(p.maxSize + 2 * p.speed);
  });

  it("stands still once grown when its speed factor is 0 (reduced motion)", () => {
    const { p } = cell({ speedFactor: 0 });
    for (let i = 0; i < 1000; i++) p.appear();
    const grown = p.size;
    for (let i = 0; i < 100; i++) p.appear();
    expect(p.size).toBe(grown);
    expect(grown).toBeGreaterThanOrEqual(p.maxSize);
  });

  it("draws nothing at size 0", () => {
    for (const pattern of [CompanyPattern.QUELT, CompanyPattern.BRINHOLD]) {
      const { p, calls } = cell({ companyPattern: pattern });
      p.draw();
      expect(calls).toEqual([]);
    }
  });

  it("draws QUELT as a filled chevron and triangle, BRINHOLD as a stroked rounded hexagon", () => {
    const quelt = cell();
    quelt.p.size = 40;
    quelt.p.draw();
    expect(quelt.calls.filter((c) => c.startsWith("fill("))).toHaveLength(2);
    expect(quelt.calls).toContain("shadowBlur=2");
    expect(quelt.calls.filter((c) => c.startsWith("arcTo"))).toHaveLength(3);

    const brinhold = cell({ companyPattern: CompanyPattern.BRINHOLD });
    brinhold.p.size = 40;
    brinhold.p.draw();
    expect(brinhold.calls).toContain("translate(125.0,125.0)");
    expect(brinhold.calls.filter((c) => c.startsWith("arcTo"))).toHaveLength(6);
    expect(brinhold.calls).toContain("lineWidth=7");
    expect(brinhold.calls.at(-2)).toBe("stroke()");
  });
});

describe("drawTriangle", () => {
  it.each([1, 16.5, 40, 50])("rounds the corners of a size-%s triangle by no more than fits it", (size) => {
    const { p, calls } = cell();
    p.size = size;
    p.drawTriangle(136, 136);
    const inradius = 0.618 * (size / 11);
    const radii = calls.filter((c) => c.startsWith("arcTo")).map((c) => Number(c.slice(6, -1).split(",")[4]));
    expect(radii).toHaveLength(3);
    for (const r of radii) expect(r).toBeLessThanOrEqual(Math.min(3, inradius) + 0.05);
  });
});

describe("presetFor", () => {
  it("uses the quelt preset for an unknown pattern name", () => {
    expect(presetFor("nothing")).toBe(presetFor(CompanyPattern.QUELT));
    expect(presetFor(CompanyPattern.BRINHOLD).darkColors[1]).toBe("#80E8F3");
  });
});
