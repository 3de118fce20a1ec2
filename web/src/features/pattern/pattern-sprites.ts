// The background's figures drawn once and reused. Shadows and rounded paths
// cost a great deal per frame when the page is painted without a GPU (the
// start page took more than two cores), so each figure is rendered once per
// colour, shadow and size into a small canvas of its own (sizes in steps of
// SIZE_STEP) and each frame only places those: rotated about the figure's
// own pivot, which keeps the look, since rotation was the last step of
// drawing it. A frame redraws only cells whose figure changed, inside their
// own boxes and near one another (see CLUSTER_PX), and draws nothing when no
// cell changed.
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

// Without a GPU, WebKitGTK repaints a canvas by the bounding box of all that
// was drawn on it in a frame: cells redrawn at both ends of the window made
// each frame a repaint of the whole window. So a frame redraws only cells
// near one another: the one furthest behind its figure, and those behind
// within CLUSTER_PX of it; the others follow in the next frames.
export const CLUSTER_PX = 160;

/**
 * One animation step of every cell; redraws the boxes of one cluster of
 * cells whose shown size differs from the one on the canvas (and the parts
 * of their neighbours inside the same boxes). `shown` holds each cell's
 * size as the canvas shows it. Returns the number of boxes redrawn: 0 when
 * nothing moved.
 */
export function stepFrame(ctx: CanvasRenderingContext2D, sprites: SpriteSet, cells: PatternParticle[], boxes: Box[], shown: number[]): number {
  let first = -1;
  let firstGap = 0;
  const behind: number[] = [];
  for (let i = 0; i < cells.length; i++) {
    const cell = cells[i];
    cell.advance();
    // A cell waiting for its delay has size 0 and shows nothing.
    const gap = Math.abs(shownSize(cell.size) - (shown[i] ?? 0));
    shown[i] ??= 0;
    if (gap === 0) continue;
    behind.push(i);
    if (gap > firstGap) {
      first = i;
      firstGap = gap;
    }
  }
  if (first < 0) return 0;
  const near = (i: number) =>
    Math.abs(cells[i].x - cells[first].x) <= CLUSTER_PX && Math.abs(cells[i].y - cells[first].y) <= CLUSTER_PX;
  const dirty = behind.filter(near);
  for (const i of dirty) shown[i] = shownSize(cells[i].size);
  for (const i of dirty) {
    const b = boxes[i];
    ctx.save();
    ctx.beginPath();
    ctx.rect(b.left, b.top, b.right - b.left, b.bottom - b.top);
    ctx.clip();
    ctx.clearRect(b.left, b.top, b.right - b.left, b.bottom - b.top);
    for (let j = 0; j < cells.length; j++) {
      if (j === i || overlaps(b, boxes[j])) sprites.draw(ctx, cells[j], shown[j]);
    }
    ctx.restore();
  }
  return dirty.length;
}
