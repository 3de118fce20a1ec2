// The screen's pipeline without React: "video-frame" payloads in, pictures
// on the canvas out. Join, decoder and painter are each their own module;
// this wires them and owns the join's deadline.
import { FramePainter } from "./frame-painter";
import { PictureJoiner, type JoinResult, type JoinedPicture } from "./picture-join";
import { ScreenDecoder } from "./screen-decoder";
import { avccToAnnexB, base64ToBytes, codecFromSps, isAnnexB, spsInfo } from "./stream-codec";
import type { VideoFramePayload } from "./video-frames";

/**
 * Optional timing hooks (the in-app benchmark uses them); times are
 * performance.now() values. Drop reasons: "no-decoder", "queue", "refused".
 */
export interface ScreenStreamProbe {
  arrived?(pts: number, isConfig: boolean, at: number, bytes: number): void;
  decoding?(pts: number, at: number): void;
  decoded?(pts: number, at: number): void;
  /** `drawMs`: how long drawImage itself took. */
  painted?(pts: number, at: number, drawMs: number): void;
  dropped?(pts: number, reason: "no-decoder" | "queue" | "refused" | "superseded" | "partial"): void;
  /** A picture of several slices went to the decoder as one chunk with the last slice's pts. */
  joined?(pts: number, parts: number[]): void;
}

export interface ScreenPipelineOptions {
  canvas(): HTMLCanvasElement | null;
  /** Options of the canvas's 2D context; none: the default context. */
  context?: CanvasRenderingContext2DSettings;
  probe?(): ScreenStreamProbe | undefined;
  /** False while the web view refuses to decode the stream. */
  decodable?(ok: boolean): void;
  /** The clock of the join's deadline (ms). */
  now?(): number;
}

// A deadline timer this late found the page busy: the rest of the picture
// may be queued right behind it, so it gets one more turn, never more.
const LATE_MS = 10;

function sameBytes(a: Uint8Array | null, b: Uint8Array): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export class ScreenPipeline {
  private readonly joiner = new PictureJoiner();
  private readonly decoder: ScreenDecoder;
  private painter: FramePainter | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private width = 0;
  private height = 0;
  private pictureMbs: number | null = null;
  private readonly now: () => number;

  constructor(private readonly options: ScreenPipelineOptions) {
    this.now = options.now ?? (() => performance.now());
    this.decoder = new ScreenDecoder({
      output: (frame) => {
        this.options.probe?.()?.decoded?.(frame.timestamp, performance.now());
        if (this.painter) this.painter.show(frame);
        else frame.close();
      },
      decodable: (ok) => this.options.decodable?.(ok),
      decoding: (picture) => {
        const probe = this.options.probe?.();
        if (picture.parts.length > 1) probe?.joined?.(picture.pts, picture.parts);
        probe?.decoding?.(picture.pts, performance.now());
      },
      dropped: (pts, reason) => this.options.probe?.()?.dropped?.(pts, reason),
    });
  }

  /** The device size of the connection; the canvas's pixel size follows it. */
  setDeviceSize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.sizeCanvas();
  }

  /** One "video-frame" payload of the current connection. */
  handleFrame(payload: VideoFramePayload): void {
    const probe = this.options.probe?.();
    const arrived = this.now();
    let bytes: Uint8Array;
    try {
      bytes = base64ToBytes(payload.data);
    } catch {
      return;
    }
    if (!isAnnexB(bytes)) bytes = avccToAnnexB(bytes);
    probe?.arrived?.(payload.pts, payload.is_config === true, performance.now(), bytes.length);

    if (payload.is_config === true) {
      // Parameter sets come right before the next picture: the one held is whole.
      this.deliver(this.joiner.boundary());
      if (!sameBytes(this.decoder.config, bytes)) {
        const sps = spsInfo(bytes);
        if (sps) {
          // A new picture size is a new encoder: its slicing is learnt afresh.
          if (sps.pictureMbs !== this.pictureMbs) this.joiner.reset();
          this.pictureMbs = sps.pictureMbs;
          this.joiner.setStream(sps.pictureMbs, sps.frameMs);
        }
      }
      this.decoder.config = bytes;
      if (!this.decoder.open) {
        this.sizeCanvas();
        this.configure(codecFromSps(bytes));
      }
      return;
    }
    this.deliver(this.joiner.push(payload.pts, payload.keyframe === true, bytes, arrived));
  }

  /** Ends everything of the stream: paint loop, frame, decoder, cache, join. */
  reset(): void {
    this.clearTimer();
    this.painter?.stop();
    this.painter = null;
    this.decoder.close();
    this.decoder.config = null;
    this.joiner.reset();
    this.joiner.setStream(null, null);
    this.pictureMbs = null;
  }

  private sizeCanvas(): void {
    const canvas = this.options.canvas();
    if (canvas && this.width > 0) {
      if (canvas.width !== this.width) canvas.width = this.width;
      if (canvas.height !== this.height) canvas.height = this.height;
    }
  }

  private configure(codec: string): void {
    const canvas = this.options.canvas();
    if (!canvas) return;
    const context = this.options.context;
    const ctx = (context ? canvas.getContext("2d", context) : canvas.getContext("2d")) as CanvasRenderingContext2D | null;
    this.painter?.stop();
    this.painter = new FramePainter(canvas, ctx, () => {
      const probe = this.options.probe?.();
      return probe && { painted: probe.painted, superseded: (pts: number) => probe.dropped?.(pts, "superseded") };
    });
    this.painter.start();
    this.decoder.configure(codec);
  }

  // One whole picture (or a unit that is not a slice) to the decoder.
  private submit(picture: JoinedPicture): void {
    // Parameter sets kept from before the canvas existed, or from before a
    // decoder error, bring a decoder back at the next key frame.
    if (picture.key && !this.decoder.open && this.decoder.config) {
      this.sizeCanvas();
      this.configure(codecFromSps(this.decoder.config));
    }
    this.decoder.decode(picture);
  }

  private deliver(result: JoinResult): void {
    const probe = this.options.probe?.();
    for (const pts of result.orphaned) probe?.dropped?.(pts, "partial");
    for (const picture of result.ready) this.submit(picture);
    this.armDeadline();
  }

  private armDeadline(): void {
    this.clearTimer();
    const due = this.joiner.deadline;
    if (due === null) return;
    const fire = (again: boolean) => {
      this.timer = null;
      if (!again && this.now() - due > LATE_MS) {
        this.timer = setTimeout(() => fire(true), 0);
        return;
      }
      this.deliver(this.joiner.expire());
    };
    this.timer = setTimeout(() => fire(false), Math.max(0, due - this.now()));
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
