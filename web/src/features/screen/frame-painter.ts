// Paints decoded frames into the canvas, the newest frame only (an older one
// not yet painted is released unseen), one paint between two animation
// frames. A frame decoded while nothing has been painted since the last
// animation frame is painted at once: waiting for the next one cost half a
// frame interval on average, and a picture whenever two came out between two
// animation frames.

export interface PainterEvents {
  /** `drawMs`: how long drawImage itself took. */
  painted?(pts: number, at: number, drawMs: number): void;
  superseded?(pts: number): void;
}

export class FramePainter {
  private pending: VideoFrame | null = null;
  private loop: number | null = null;
  /** A frame was painted since the last animation frame. */
  private painted = false;

  constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly ctx: CanvasRenderingContext2D | null,
    private readonly events: () => PainterEvents | undefined,
  ) {}

  /** Starts the paint loop; one runs at most. */
  start(): void {
    this.stop();
    const step = () => {
      this.loop = requestAnimationFrame(step);
      this.painted = this.paint();
    };
    this.painted = false;
    this.loop = requestAnimationFrame(step);
  }

  /** Keeps `frame` as the one to paint next; the painter owns it from now on. */
  show(frame: VideoFrame): void {
    if (this.pending) {
      this.events()?.superseded?.(this.pending.timestamp);
      this.pending.close();
    }
    this.pending = frame;
    if (this.loop !== null && !this.painted) this.painted = this.paint();
  }

  /** Stops the loop and releases the frame not yet painted. */
  stop(): void {
    if (this.loop !== null) cancelAnimationFrame(this.loop);
    this.loop = null;
    this.pending?.close();
    this.pending = null;
  }

  /** Paints the pending frame; false when there was none. */
  private paint(): boolean {
    const frame = this.pending;
    if (!frame) return false;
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
    return true;
  }
}
