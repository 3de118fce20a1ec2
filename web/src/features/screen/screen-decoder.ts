// The screen's WebCodecs decoder: the parameter-set cache, the drop rule and
// the one decoder of a stream. It knows nothing of canvases or connections.
import type { JoinedPicture } from "./picture-join";

// Delta frames wait no longer than this many queued chunks; key frames always go in.
export const MAX_QUEUED_DELTAS = 3;

// "awaiting-key": a picture after a drop, held back until the key frame asked for.
export type DropReason = "no-decoder" | "queue" | "refused" | "superseded" | "partial" | "awaiting-key";

export interface DecoderEvents {
  /** A decoded frame; the receiver owns it and must close it. */
  output(frame: VideoFrame): void;
  /** False when the web view refuses to decode the stream (its configuration, or the decoder's own error); true at the first picture. */
  decodable(ok: boolean): void;
  /** Right before the picture goes to the decoder. */
  decoding?(picture: JoinedPicture): void;
  dropped?(pts: number, reason: DropReason): void;
  /** The decoder failed on the stream's data: the pictures it held are lost. */
  failed?(): void;
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

function closeQuietly(decoder: VideoDecoder): void {
  if (decoder.state === "closed") return;
  try {
    decoder.close();
  } catch {
    // already closing on its own
  }
}

export class ScreenDecoder {
  /** The last parameter-set block (start-code form); it goes in front of every key frame. */
  config: Uint8Array | null = null;
  private decoder: VideoDecoder | null = null;

  constructor(private readonly events: DecoderEvents) {}

  /** A decoder exists and has not closed. */
  get open(): boolean {
    return this.decoder !== null && this.decoder.state !== "closed";
  }

  /**
   * Replaces the decoder with one configured for `codec`. A configuration the
   * web view refuses leaves no decoder and says so; the stream then goes on
   * without one until the next parameter sets.
   */
  configure(codec: string): void {
    this.close();
    const decoder: VideoDecoder = new VideoDecoder({
      output: (frame) => {
        // Frames of a decoder that was replaced or closed are never shown.
        if (this.decoder !== decoder) {
          frame.close();
          return;
        }
        this.events.decodable(true);
        this.events.output(frame);
      },
      error: (err) => {
        console.error("Screen decoder failed:", err?.message ?? err);
        if (this.decoder !== decoder) return;
        // The next parameter-set block or key frame brings a new one.
        this.decoder = null;
        if (err?.name === "NotSupportedError") this.events.decodable(false);
        this.events.failed?.();
      },
    });
    const config: VideoDecoderConfig = { codec, optimizeForLatency: true };
    try {
      decoder.configure(config);
    } catch (err) {
      console.error("Screen decoder refused its configuration:", err);
      closeQuietly(decoder);
      this.events.decodable(false);
      return;
    }
    this.decoder = decoder;
    // The engine says so when its media stack has no decoder for the codec.
    VideoDecoder.isConfigSupported?.(config).then(
      (support) => {
        if (this.decoder === decoder && support.supported === false) this.events.decodable(false);
      },
      () => {},
    );
  }

  /** One whole picture; dropped without a configured decoder, and a delta one while the decoder is behind. Yields why it was dropped, or null. */
  decode(picture: JoinedPicture): DropReason | null {
    const decoder = this.decoder;
    if (!decoder || decoder.state !== "configured") {
      this.events.dropped?.(picture.pts, "no-decoder");
      return "no-decoder";
    }
    if (!picture.key && decoder.decodeQueueSize > MAX_QUEUED_DELTAS) {
      this.events.dropped?.(picture.pts, "queue");
      return "queue";
    }
    const data = picture.key && this.config ? concat(this.config, picture.data) : picture.data;
    try {
      this.events.decoding?.(picture);
      decoder.decode(new EncodedVideoChunk({ type: picture.key ? "key" : "delta", timestamp: picture.pts, data }));
      return null;
    } catch {
      // A chunk the decoder refuses is lost (delta frames before the first key frame, for one).
      this.events.dropped?.(picture.pts, "refused");
      return "refused";
    }
  }

  close(): void {
    const decoder = this.decoder;
    this.decoder = null;
    if (decoder) closeQuietly(decoder);
  }
}
