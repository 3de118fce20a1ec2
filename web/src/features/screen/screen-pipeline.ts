// The screen's pipeline without React: "video-frame" payloads in, pictures
// on the canvas out. Join, decoder and painter are each their own module;
// this wires them, owns the join's deadline, and answers every drop: a
// key frame is asked for, and until one comes no picture is decoded on top
// of the damage, so the canvas keeps the last good picture.
import { FramePainter } from "./frame-painter";
import { PictureJoiner, type JoinResult, type JoinedPicture } from "./picture-join";
import { ScreenDecoder, type DropReason } from "./screen-decoder";
import { ParameterSets, avccToAnnexB, base64ToBytes, codecFromSps, isAnnexB } from "./stream-codec";
import type { VideoFramePayload } from "./video-frames";

/**
 * Optional timing hooks (the in-app benchmark uses them); times are
 * performance.now() values.
 */
export interface ScreenStreamProbe {
  arrived?(pts: number, isConfig: boolean, at: number, bytes: number): void;
  decoding?(pts: number, at: number): void;
  decoded?(pts: number, at: number): void;
  /** `drawMs`: how long drawImage itself took. */
  painted?(pts: number, at: number, drawMs: number): void;
  dropped?(pts: number, reason: DropReason): void;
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
  /** Asks the device plug-in for a key frame (its back-off spaces the requests); none: the stream's own key frames end a wait. */
  requestKeyframe?(): void;
}

/** While a key frame is awaited, a dropped picture asks again at most this often (the link's own shortest spacing). */
export const KEYFRAME_ASK_MS = 300;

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
  // A drop happened: nothing but a key frame is decoded until one comes.
  private awaitingKey = false;
  private askedAt = -Infinity;
  // A decoded frame from before the canvas existed, painted once it does.
  private early: VideoFrame | null = null;

  constructor(private readonly options: ScreenPipelineOptions) {
    this.now = options.now ?? (() => performance.now());
    this.decoder = new ScreenDecoder({
      output: (frame) => {
        this.options.probe?.()?.decoded?.(frame.timestamp, performance.now());
        if (!this.painter) this.attachCanvas();
        if (this.painter) {
          this.painter.show(frame);
        } else {
          this.early?.close();
          this.early = frame;
        }
      },
      decodable: (ok) => this.options.decodable?.(ok),
      failed: () => this.damaged(),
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
        const sets = new ParameterSets();
        sets.add(bytes);
        const sps = sets.info;
        if (sps) {
          // A new picture size is a new encoder: its slicing is learnt afresh.
          if (sps.pictureMbs !== this.pictureMbs) this.joiner.reset();
          this.pictureMbs = sps.pictureMbs;
          this.joiner.setStream(sps.pictureMbs, sps.frameMs, sets);
        }
      }
      this.decoder.config = bytes;
      // The decoder does not wait for the canvas: what comes with the
      // connect answer is decoded, and painted once the canvas is there.
      if (!this.decoder.open) this.configure(codecFromSps(bytes));
      return;
    }
    this.deliver(this.joiner.push(payload.pts, payload.keyframe === true, bytes, arrived));
  }

  /** The page's canvas may have appeared (or been replaced): the painter attaches to it. */
  attachCanvas(): void {
    const canvas = this.options.canvas();
    if (!canvas || this.painter?.canvas === canvas) return;
    this.sizeCanvas();
    const context = this.options.context;
    const ctx = (context ? canvas.getContext("2d", context) : canvas.getContext("2d")) as CanvasRenderingContext2D | null;
    this.painter?.stop();
    this.painter = new FramePainter(canvas, ctx, () => {
      const probe = this.options.probe?.();
      return probe && { painted: probe.painted, superseded: (pts: number) => probe.dropped?.(pts, "superseded") };
    });
    this.painter.start();
    const early = this.early;
    this.early = null;
    if (early) this.painter.show(early);
  }

  /** Ends everything of the stream: paint loop, frame, decoder, cache, join. */
  reset(): void {
    this.clearTimer();
    this.painter?.stop();
    this.painter = null;
    this.early?.close();
    this.early = null;
    this.awaitingKey = false;
    this.askedAt = -Infinity;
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
    this.attachCanvas();
    this.decoder.configure(codec);
  }

  // One whole picture (or a unit that is not a slice) to the decoder.
  private submit(picture: JoinedPicture): void {
    if (picture.key) {
      this.awaitingKey = false;
      // Parameter sets kept from before a decoder error bring a decoder back.
      if (!this.decoder.open && this.decoder.config) this.configure(codecFromSps(this.decoder.config));
    } else if (this.awaitingKey) {
      this.options.probe?.()?.dropped?.(picture.pts, "awaiting-key");
      this.ask();
      return;
    }
    const dropped = this.decoder.decode(picture);
    // A picture nothing refers to may go without damage.
    if (dropped && (dropped !== "queue" || picture.reference)) this.damaged();
  }

  // Something was lost or decoded short: pictures that follow would build on the damage.
  private damaged(): void {
    if (!this.awaitingKey) this.askedAt = -Infinity;
    this.awaitingKey = true;
    this.ask();
  }

  private ask(): void {
    const now = this.now();
    if (!this.options.requestKeyframe || now - this.askedAt < KEYFRAME_ASK_MS) return;
    this.askedAt = now;
    this.options.requestKeyframe();
  }

  private deliver(result: JoinResult): void {
    const probe = this.options.probe?.();
    for (const pts of result.orphaned) probe?.dropped?.(pts, "partial");
    if (result.orphaned.length > 0) this.damaged();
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
