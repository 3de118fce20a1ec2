// The background's figures drawn once and reused. Shadows and rounded paths
// cost a great deal per frame when the page is painted without a GPU (the
// start page took more than two cores), so each figure is rendered once per
// colour, shadow and size into a small canvas of its own (sizes in steps of
// SIZE_STEP) and each frame only places those: rotated about the figure's
// own pivot, which keeps the look, since rotation was the last step of
// drawing it. A redraw covers only cells whose figure changed, inside their
// own boxes and in one tile of the window (see redrawTile), and draws
// nothing when no cell changed.
import { CompanyPattern, PatternParticle } from "./pattern-particle";

export const SIZE_STEP = 0.5;

// Radius around its pivot that a figure and its shadow stay inside (CSS px),
// for the largest size (50): the chevron's corner at p * sqrt(2) with a blur
// of 2, the triangle's 4.5 with the base blur of 16, the hexagon's 25 with
// half its line and a blur of 2.
const CHEVRON_R = 40;
const TRIANGLE_R = 30;
const HEXAGON_R = 34;

/** The size a cell is shown at: its size in steps of SIZE_STEP; 0 shows nothing. */
export function shownSize(size: number): number {
  return size > 0 ? Math.max(SIZE_STEP, Math.round(size / SIZE_STEP) * SIZE_STEP) : 0;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where a cell can draw, whatever its size and rotation (CSS px). */
export function cellBox(pattern: CompanyPattern, x: number, y: number): Box {
  if (pattern === CompanyPattern.BRINHOLD) {
    return { left: x + 25 - HEXAGON_R, top: y + 25 - HEXAGON_R, right: x + 25 + HEXAGON_R, bottom: y + 25 + HEXAGON_R };
  }
  // Chevron pivot at x + o, triangle pivot at x + 36 + o, o from 0 to 25.
  return { left: x - CHEVRON_R, top: y - CHEVRON_R, right: x + 61 + TRIANGLE_R, bottom: y + 61 + TRIANGLE_R };
}

/**
 * Where a cell draws at one shown size, whatever its rotation (CSS px): the
 * chevron's corner at size / sqrt(2) from its pivot and the triangle's glow
 * 24 beyond its corners, each no further than its sprite reaches; the
 * hexagon's corners at size / 2 with half its line and its blur. Size 0: an
 * empty box at the cell.
 */
export function figureBox(pattern: CompanyPattern, x: number, y: number, size: number): Box {
  if (!(size > 0)) return { left: x, top: y, right: x, bottom: y };
  const o = 25 - size / 2;
  if (pattern === CompanyPattern.BRINHOLD) {
    const r = Math.min(HEXAGON_R, size / 2 + 8);
    return { left: x + 25 - r, top: y + 25 - r, right: x + 25 + r, bottom: y + 25 + r };
  }
  const rc = Math.min(CHEVRON_R, size * Math.SQRT1_2 + 5);
  const rt = Math.min(TRIANGLE_R, (size / 11) * Math.SQRT2 + 24);
  return { left: x + o - rc, top: y + o - rc, right: x + 36 + o + rt, bottom: y + 36 + o + rt };
}

const union = (a: Box, b: Box): Box => ({
  left: Math.min(a.left, b.left),
  top: Math.min(a.top, b.top),
  right: Math.max(a.right, b.right),
  bottom: Math.max(a.bottom, b.bottom),
});

export const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

type Canvas = HTMLCanvasElement | OffscreenCanvas;
type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function makeCanvas(w: number, h: number): Canvas {
  if (typeof OffscreenCanvas === "function") return new OffscreenCanvas(w, h);
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}

interface Sprite {
  canvas: Canvas;
  r: number;
}

/** Rendered figures of one build of the background (one pattern, palette and pixel ratio). */
export class SpriteSet {
  private sprites = new Map<string, Sprite | null>();

  constructor(
    private pattern: CompanyPattern,
    private ratio: number,
  ) {}

  private sprite(kind: "chevron" | "triangle" | "hexagon", color: string, shadow: string, size: number): Sprite | null {
    const key = `${kind}|${color}|${shadow}|${size}`;
    const known = this.sprites.get(key);
    if (known !== undefined) return known;
    const r = kind === "chevron" ? CHEVRON_R : kind === "triangle" ? TRIANGLE_R : HEXAGON_R;
    const side = Math.ceil(2 * r * this.ratio);
    const canvas = makeCanvas(side, side);
    const ctx = canvas.getContext("2d") as Context2D | null;
    if (!ctx) {
      this.sprites.set(key, null);
      return null;
    }
    ctx.scale(this.ratio, this.ratio);
    // The base state every figure is drawn on.
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    ctx.shadowBlur = 16;
    ctx.shadowColor = "#2196f3";
    ctx.strokeStyle = "#2196f3";
    ctx.lineWidth = 8;
    const cell = new PatternParticle({
      companyPattern: this.pattern,
      width: 0,
      height: 0,
      ctx: ctx as CanvasRenderingContext2D,
      x: 0,
      y: 0,
      color,
      shadowColor: shadow,
      delay: 0,
      speedFactor: 0,
    });
    cell.size = size;
    cell.rotationAngle = 0;
    // The figures put their pivot at (x + o, y + o); here it is the sprite's centre.
    const o = 25 - size / 2;
    if (kind === "chevron") cell.drawQueltPattern(r - o, r - o);
    else if (kind === "triangle") cell.drawTriangle(r - o, r - o);
    else cell.drawBrinholdPattern(r, r, size / 2, 0, 2.5);
    const sprite = { canvas, r };
    this.sprites.set(key, sprite);
    return sprite;
  }

  /** Draws one cell at its shown size (0: nothing) onto a context scaled to CSS pixels. */
  draw(ctx: CanvasRenderingContext2D, cell: PatternParticle, size: number): void {
    if (!(size > 0)) return;
    const place = (sprite: Sprite | null, px: number, py: number) => {
      if (!sprite) return;
      ctx.save();
      ctx.translate(px, py);
      ctx.rotate((cell.rotationAngle * Math.PI) / 180);
      ctx.drawImage(sprite.canvas, -sprite.r, -sprite.r, 2 * sprite.r, 2 * sprite.r);
      ctx.restore();
    };
    if (this.pattern === CompanyPattern.BRINHOLD) {
      place(this.sprite("hexagon", cell.color, cell.shadowColor, size), cell.x + 25, cell.y + 25);
      return;
    }
    const o = 25 - size / 2;
    place(this.sprite("chevron", cell.color, cell.shadowColor, size), cell.x + o, cell.y + o);
    place(this.sprite("triangle", cell.color, cell.shadowColor, size), cell.x + 36 + o, cell.y + 36 + o);
  }
}

// Without a GPU the web view repaints a canvas by the bounding box of all
// that was drawn on it since the last repaint, and each repaint costs by its
// area (the engine paints the page under and over it, hands the pixels to the
// window, which blends them in) and a little per repaint. Redrawing changed
// cells every frame kept about 9 window areas a second on screen, most of a
// core; so the window is cut into tiles, each redraw takes the tile whose
// cells are furthest behind, and redraws come TICKS_PER_SECOND times a
// second (pattern-background.tsx): every cell is brought up to date about
// once a second, at a sixth of the cost.
export const TILE_COLUMNS = 4;
export const TILE_ROWS = 3;

/** The tile (row-major, TILE_COLUMNS x TILE_ROWS over width x height) that a cell's box centre falls in. */
export function tileOf(box: Box, width: number, height: number): number {
  const clamp = (v: number, n: number) => Math.min(n - 1, Math.max(0, Math.floor(v * n)));
  const col = clamp((box.left + box.right) / 2 / Math.max(1, width), TILE_COLUMNS);
  const row = clamp((box.top + box.bottom) / 2 / Math.max(1, height), TILE_ROWS);
  return row * TILE_COLUMNS + col;
}

/** One animation step of every cell, `steps` times. */
export function advanceCells(cells: PatternParticle[], steps: number): void {
  for (let k = 0; k < steps; k++) for (const cell of cells) cell.advance();
}

/**
 * Redraws the cells of one tile whose shown size differs from the one on the
 * canvas, each inside the box of its old and new figure (with the parts of
 * its neighbours inside that box): the tile whose cells are furthest behind,
 * in sum. `shown` holds each cell's size as the canvas shows it, `tiles` each
 * cell's tile. Returns the number of cells redrawn: 0 when nothing changed.
 */
export function redrawTile(
  ctx: CanvasRenderingContext2D,
  sprites: SpriteSet,
  cells: PatternParticle[],
  shown: number[],
  tiles: number[],
): number {
  const behind = new Map<number, number>();
  let best = -1;
  for (let i = 0; i < cells.length; i++) {
    // A cell waiting for its delay has size 0 and shows nothing.
    shown[i] ??= 0;
    const gap = Math.abs(shownSize(cells[i].size) - shown[i]);
    if (gap === 0) continue;
    const sum = (behind.get(tiles[i]) ?? 0) + gap;
    behind.set(tiles[i], sum);
    if (best < 0 || sum > (behind.get(best) ?? 0)) best = tiles[i];
  }
  if (best < 0) return 0;
  const boxAt = (j: number, size: number) => figureBox(cells[j].companyPattern, cells[j].x, cells[j].y, size);
  const dirty: { i: number; box: Box }[] = [];
  for (let i = 0; i < cells.length; i++) {
    const size = shownSize(cells[i].size);
    if (tiles[i] !== best || size === shown[i]) continue;
    dirty.push({ i, box: union(boxAt(i, shown[i]), boxAt(i, size)) });
    shown[i] = size;
  }
  const now = cells.map((_, j) => boxAt(j, shown[j]));
  for (const { i, box: b } of dirty) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(b.left, b.top, b.right - b.left, b.bottom - b.top);
    ctx.clip();
    ctx.clearRect(b.left, b.top, b.right - b.left, b.bottom - b.top);
    for (let j = 0; j < cells.length; j++) {
      if (j === i || overlaps(b, now[j])) sprites.draw(ctx, cells[j], shown[j]);
    }
    ctx.restore();
  }
  return dirty.length;
}
