// A recording stand-in for WebCodecs' VideoDecoder, EncodedVideoChunk and
// VideoFrame, and for the animation-frame clock, in jsdom (which has none of them).
import { vi } from "vitest";

export interface FakeChunk {
  type: string;
  timestamp: number;
  data: number[];
}

export class FakeFrame {
  closed = false;
  constructor(readonly timestamp: number) {}
  close(): void {
    this.closed = true;
  }
}

export class FakeDecoder {
  state: "unconfigured" | "configured" | "closed" = "unconfigured";
  decodeQueueSize = 0;
  configs: VideoDecoderConfig[] = [];
  chunks: FakeChunk[] = [];

  constructor(private readonly init: VideoDecoderInit) {
    fakeCodecs.decoders.push(this);
  }

  static isConfigSupported(config: VideoDecoderConfig): Promise<VideoDecoderSupport> {
    return Promise.resolve({ supported: fakeCodecs.supported, config });
  }

  configure(config: VideoDecoderConfig): void {
    if (fakeCodecs.refuseConfigure) throw new TypeError("unsupported configuration");
    this.configs.push(config);
    this.state = "configured";
  }

  decode(chunk: FakeChunk): void {
    if (this.state !== "configured") throw new DOMException("not configured", "InvalidStateError");
    this.chunks.push(chunk);
  }

  close(): void {
    this.state = "closed";
  }

  /** The decoder gives a picture. */
  output(timestamp: number): FakeFrame {
    const frame = new FakeFrame(timestamp);
    this.init.output(frame as unknown as VideoFrame);
    return frame;
  }

  fail(name: string, message = name): void {
    this.state = "closed";
    this.init.error(new DOMException(message, name));
  }
}

class FakeEncodedChunk implements FakeChunk {
  type: string;
  timestamp: number;
  data: number[];
  constructor(init: { type: string; timestamp: number; data: Uint8Array }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    this.data = [...init.data];
  }
}

export const fakeCodecs = {
  decoders: [] as FakeDecoder[],
  supported: true,
  refuseConfigure: false,
  /** Drawn frames, by timestamp. */
  drawn: [] as number[],
};

/** A canvas whose 2D context records what is drawn, with the options it was asked for. */
export function fakeCanvas(): HTMLCanvasElement & { contextOptions: unknown[] } {
  const canvas = document.createElement("canvas") as HTMLCanvasElement & { contextOptions: unknown[] };
  canvas.contextOptions = [];
  const ctx = { drawImage: (frame: FakeFrame) => fakeCodecs.drawn.push(frame.timestamp) };
  canvas.getContext = ((_type: string, options?: unknown) => {
    canvas.contextOptions.push(options ?? null);
    return ctx;
  }) as unknown as HTMLCanvasElement["getContext"];
  return canvas;
}

/** Installs the stand-ins; animation frames come every 16 ms of the (fake) timers. */
export function installFakeCodecs(): void {
  fakeCodecs.decoders = [];
  fakeCodecs.supported = true;
  fakeCodecs.refuseConfigure = false;
  fakeCodecs.drawn = [];
  vi.stubGlobal("VideoDecoder", FakeDecoder);
  vi.stubGlobal("EncodedVideoChunk", FakeEncodedChunk);
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 16) as unknown as number);
  vi.stubGlobal("cancelAnimationFrame", (id: number) => clearTimeout(id));
}
