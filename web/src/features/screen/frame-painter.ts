// Paints decoded frames into the canvas: one paint per animation frame, of
// the newest frame only; an older one not yet painted is released unseen.

export interface PainterEvents {
  /** `drawMs`: how long drawImage itself took. */
  painted?(pts: number, at: number, drawMs: number): void;
  superseded?(pts: number): void;
}

export class FramePainter {
  private pending: VideoFrame | null = null;
  private loop: number | null = null;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly ctx: CanvasRenderingContext2D | null,
    private readonly events: () => PainterEvents | undefined,
  ) {}

  /** Starts the paint loop; one runs at most. */
  start(): void {
    this.stop();
    const step = () => {
      this.loop = requestAnimationFrame(step);
      this.paint();
    };
    this.loop = requestAnimationFrame(step);
  }

  /** Keeps `frame` as the one to paint next; the painter owns it from now on. */
  show(frame: VideoFrame): void {
    if (this.pending) {
      this.events()?.superseded?.(this.pending.timestamp);
      this.pending.close();
    }
    this.pending = frame;
  }

  /** Stops the loop and releases the frame not yet painted. */
  stop(): void {
    if (this.loop !== null) cancelAnimationFrame(this.loop);
    this.loop = null;
    this.pending?.close();
    this.pending = null;
  }

  private paint(): void {
    const frame = this.pending;
    if (!frame) return;
    this.pending = null;
    try {
      const events = this.events();
      const start = events?.painted ? performance.now() : 0;
      this.ctx?.drawImage(frame, 0, 0, this.canvas.width, this.canvas.height);
      if (events?.painted) {
        const end = performance.now();
        events.painted(frame.timestamp, end, end - start);
      }
    } catch {
      // a frame that cannot be drawn is skipped
    } finally {
      frame.close();
    }
  }
}
