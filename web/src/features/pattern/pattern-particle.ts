// One cell of the animated background: a small figure on a ring that first
// waits for its delay, then grows to its size and then pulses.

export const CompanyPattern = {
  QUELT: "QUELT",
  BRINHOLD: "BRINHOLD",
} as const;
export type CompanyPattern = (typeof CompanyPattern)[keyof typeof CompanyPattern];

/** Uniform from min up to max. */
export function getRandomValue(min: number, max: number, random: () => number = Math.random): number {
  return random() * (max - min) + min;
}

/** The 2D context operations a cell draws with (a subset of the canvas API). */
export type DrawingContext = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "translate"
  | "rotate"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "arcTo"
  | "closePath"
  | "fill"
  | "stroke"
  | "fillStyle"
  | "strokeStyle"
  | "shadowColor"
  | "shadowBlur"
  | "lineWidth"
>;

export interface ParticleInit {
  companyPattern: CompanyPattern;
  width: number;
  height: number;
  ctx: DrawingContext;
  x: number;
  y: number;
  color: string;
  shadowColor: string;
  delay: number;
  speedFactor: number;
  random?: () => number;
}

const DEG = Math.PI / 180;
// The triangle (-p, p), (p, p), (0, -p) has an inradius of about 0.618 p.
const TRIANGLE_CORNER_FIT = 0.6;

export class PatternParticle {
  companyPattern: CompanyPattern;
  width: number;
  height: number;
  ctx: DrawingContext;
  x: number;
  y: number;
  color: string;
  shadowColor: string;
  speed: number;
  size = 0;
  sizeStep: number;
  minSize = 30;
  maxSizeInteger = 50;
  maxSize: number;
  delay: number;
  counter = 0;
  counterStep: number;
  isIdle = false;
  isReverse = false;
  isShimmer = false;
  rotationAngle: number;

  constructor(init: ParticleInit) {
    const random = init.random ?? Math.random;
    this.companyPattern = init.companyPattern;
    this.width = init.width;
    this.height = init.height;
    this.ctx = init.ctx;
    this.x = init.x;
    this.y = init.y;
    this.color = init.color;
    this.shadowColor = init.shadowColor;
    this.speed = getRandomValue(0.1, 0.9, random) * init.speedFactor;
    this.sizeStep = getRandomValue(0, 0.4, random);
    this.maxSize = getRandomValue(this.minSize, this.maxSizeInteger, random);
    this.delay = init.delay;
    this.counterStep = getRandomValue(0, 4, random) + (this.width + this.height) * 0.01;
    this.rotationAngle = getRandomValue(0, 360, random);
  }

  /** One animation step. */
  appear(): void {
    if (this.advance()) this.draw();
  }

  /** The state change of one animation step; true when the cell is drawn in it. */
  advance(): boolean {
    this.isIdle = false;
    if (this.counter <= this.delay) {
      this.counter += this.counterStep;
      return false;
    }
    if (this.size >= this.maxSize) this.isShimmer = true;
    if (this.isShimmer) this.shimmer();
    else this.size += this.sizeStep;
    return true;
  }

  shimmer(): void {
    if (this.size >= this.maxSize) this.isReverse = true;
    else if (this.size <= this.minSize) this.isReverse = false;
    this.size += this.isReverse ? -this.speed : this.speed;
  }

  draw(): void {
    // A figure of no size would only smear its shadow.
    if (!(this.size > 0)) return;
    if (this.companyPattern === CompanyPattern.BRINHOLD) {
      this.drawBrinholdPattern(this.x + 25, this.y + 25, this.size / 2, this.rotationAngle, 2.5);
    } else {
      this.drawQueltPattern(this.x, this.y);
      this.drawTriangle(this.x + 36, this.y + 36);
    }
  }

  /** A chevron pointing right. */
  drawQueltPattern(x: number, y: number): void {
    const { ctx, size } = this;
    const o = 25 - size / 2;
    const p = size / 2;
    const w = 0.4 * size;
    const gx = x + o;
    const gy = y + o;
    ctx.save();
    ctx.translate(gx, gy);
    ctx.rotate(this.rotationAngle * DEG);
    ctx.shadowColor = this.shadowColor;
    ctx.shadowBlur = 2;
    ctx.fillStyle = this.color;
    ctx.beginPath();
    ctx.moveTo(-p, -p);
    ctx.lineTo(0, 0);
    ctx.lineTo(-p, p);
    ctx.lineTo(-p + w, p);
    ctx.lineTo(w, 0);
    ctx.lineTo(-p + w, -p);
    ctx.closePath();
    ctx.fill();
    ctx.restore();
  }

  /**
   * A small triangle with rounded corners; drawn with the base shadow. The
   * corner radius is 3 at most, and never more than fits the triangle: a
   * larger one would throw the arcs' tangent points far outside it.
   */
  drawTriangle(x: number, y: number): void {
    const { ctx, size } = this;
    const o = 25 - size / 2;
    const p = size / 11;
    if (!(p > 0)) return;
    const r = Math.min(3, TRIANGLE_CORNER_FIT * p);
    ctx.save();
    ctx.translate(x + o, y + o);
    ctx.rotate(this.rotationAngle * DEG);
    ctx.fillStyle = this.color;
    ctx.beginPath();
    ctx.moveTo(0, -p + r);
    ctx.arcTo(-p, p, p, p, r);
    ctx.arcTo(p, p, 0, -p, r);
    ctx.arcTo(0, -p, -p, p, r);
    ctx.closePath();
    ctx.fill();
    ctx.restore();
  }

  /** A hexagon outline with rounded corners, one corner at the top. */
  drawBrinholdPattern(cx: number, cy: number, radius: number, angle: number, cornerRadius: number): void {
    const { ctx } = this;
    const corners = hexagonCorners(radius);
    const side = Math.hypot(corners[1].x - corners[0].x, corners[1].y - corners[0].y);
    if (!(side > 0)) return;
    const t = Math.min(cornerRadius, side / 2.2);
    ctx.save();
    ctx.translate(cx, cy);
    ctx.rotate(angle * DEG);
    ctx.beginPath();
    for (let k = 0; k < 6; k++) {
      const v = corners[k];
      const prev = corners[(k + 5) % 6];
      const next = corners[(k + 1) % 6];
      const sx = v.x + ((prev.x - v.x) * t) / side;
      const sy = v.y + ((prev.y - v.y) * t) / side;
      if (k === 0) ctx.moveTo(sx, sy);
      else ctx.lineTo(sx, sy);
      ctx.arcTo(v.x, v.y, next.x, next.y, t);
    }
    ctx.closePath();
    ctx.strokeStyle = this.color;
    ctx.lineWidth = 7;
    ctx.shadowColor = this.shadowColor;
    ctx.shadowBlur = 2;
    ctx.stroke();
    ctx.restore();
  }
}

export function hexagonCorners(radius: number): { x: number; y: number }[] {
  return Array.from({ length: 6 }, (_, k) => {
    const a = (k * 60 - 90) * DEG;
    return { x: radius * Math.cos(a), y: radius * Math.sin(a) };
  });
}
