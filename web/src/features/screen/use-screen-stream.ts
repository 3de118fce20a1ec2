// The controller's screen, live: connects through one device plug-in, decodes
// its "video-frame" events with WebCodecs and paints the newest picture into
// the page's canvas once per animation frame.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { listen, type UnlistenFn } from "@/lib/ipc";
import { pluginCommands, type DeviceInfo, type ScreenPlugin } from "./plugin-commands";
import { PictureJoiner, type JoinResult, type JoinedPicture } from "./picture-join";
import { avccToAnnexB, base64ToBytes, codecFromSps, connectArguments, isAnnexB } from "./stream-codec";
import { listenVideoFrames, type VideoFramePayload } from "./video-frames";

export type ScreenConnectionState = "disconnected" | "connecting" | "connected" | "error";

export const WEBCODECS_MISSING = "WebCodecs desteklenmiyor";
/** The web view has WebCodecs but cannot decode the stream (no H.264 decoder installed). */
export const DECODER_MISSING = "Cihaz ekranı gösterilemiyor: bu bilgisayarda H.264 görüntü çözücüsü bulunamadı.";
// A decoder that has given no picture this long after its first chunk cannot decode the stream.
const NO_OUTPUT_MS = 3000;
// Slices held for the rest of their picture go out when nothing more comes
// for this long: only the first picture of a stream, or the last one of a
// stream that stopped, ever waits for it. Generous, because a loaded machine
// can hold the next slice back for hundreds of milliseconds.
const IDLE_FLUSH_MS = 1000;
const IDLE_LATE_MS = 50;
const RECONNECT_DELAY_MS = 500;
// Delta frames wait no longer than this many queued chunks; key frames always go in.
const MAX_QUEUED_DELTAS = 3;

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

export interface ScreenStreamOptions {
  plugin?: ScreenPlugin;
  probe?: ScreenStreamProbe;
}

export interface ScreenStream {
  connectionState: ScreenConnectionState;
  deviceInfo: DeviceInfo | null;
  error: string | null;
  /** Set while frames arrive that the web view cannot decode. */
  decodeError: string | null;
  connect(target: string): Promise<void>;
  disconnect(): Promise<void>;
  sendTouch(action: number, x: number, y: number): void;
  sendScroll(x: number, y: number, hscroll: number, vscroll: number): void;
  sendKey(action: number, keycode: number, metastate?: number): void;
  sendHidKeyboard(modifier: number, keycodes: number[]): void;
}

interface Internals {
  decoder: VideoDecoder | null;
  config: Uint8Array | null;
  pending: VideoFrame | null;
  loop: number | null;
  generation: number;
  target: string | null;
  stopped: boolean;
  reconnectTimer: ReturnType<typeof setTimeout> | null;
  unsubscribe: (() => void) | null;
  width: number;
  height: number;
  device: DeviceInfo | null;
  joiner: PictureJoiner;
  idleTimer: ReturnType<typeof setTimeout> | null;
  // The current decoder's first chunk and whether it has given any picture.
  firstChunkAt: number | null;
  outputs: number;
  undecodable: boolean;
}

const ignore = () => {};

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

export function useScreenStream(canvasRef: RefObject<HTMLCanvasElement | null>, options: ScreenStreamOptions = {}): ScreenStream {
  const plugin = options.plugin ?? "tosk";
  const commands = useMemo(() => pluginCommands(plugin), [plugin]);
  const probeRef = useRef(options.probe);
  probeRef.current = options.probe;

  const [connectionState, setConnectionState] = useState<ScreenConnectionState>("disconnected");
  const [deviceInfo, setDeviceInfo] = useState<DeviceInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [decodeError, setDecodeError] = useState<string | null>(null);

  const s = useRef<Internals>({
    decoder: null,
    config: null,
    pending: null,
    loop: null,
    generation: 0,
    target: null,
    stopped: false,
    reconnectTimer: null,
    unsubscribe: null,
    width: 0,
    height: 0,
    device: null,
    joiner: new PictureJoiner(),
    idleTimer: null,
    firstChunkAt: null,
    outputs: 0,
    undecodable: false,
  }).current;

  const markDecodable = useCallback(
    (decodable: boolean) => {
      if (s.undecodable === !decodable) return;
      s.undecodable = !decodable;
      if (!decodable) console.error("Screen decoder: the web view cannot decode this stream");
      setDecodeError(decodable ? null : DECODER_MISSING);
    },
    [s],
  );

  const stopLoop = useCallback(() => {
    if (s.loop !== null) cancelAnimationFrame(s.loop);
    s.loop = null;
  }, [s]);

  const releasePending = useCallback(() => {
    s.pending?.close();
    s.pending = null;
  }, [s]);

  const closeDecoder = useCallback(() => {
    const decoder = s.decoder;
    s.decoder = null;
    if (decoder && decoder.state !== "closed") {
      try {
        decoder.close();
      } catch {
        // already closing on its own
      }
    }
  }, [s]);

  const tearDownMedia = useCallback(() => {
    stopLoop();
    releasePending();
    closeDecoder();
    s.config = null;
    if (s.idleTimer !== null) clearTimeout(s.idleTimer);
    s.idleTimer = null;
    s.joiner.reset();
  }, [s, stopLoop, releasePending, closeDecoder]);

  const removeSubscriptions = useCallback(() => {
    s.unsubscribe?.();
    s.unsubscribe = null;
  }, [s]);

  const clearReconnect = useCallback(() => {
    if (s.reconnectTimer !== null) clearTimeout(s.reconnectTimer);
    s.reconnectTimer = null;
  }, [s]);

  const sizeCanvas = useCallback(() => {
    const canvas = canvasRef.current;
    if (canvas && s.width > 0) {
      if (canvas.width !== s.width) canvas.width = s.width;
      if (canvas.height !== s.height) canvas.height = s.height;
    }
  }, [canvasRef, s]);

  const configure = useCallback(
    (codec: string) => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      const ctx = (
        plugin === "tosk" ? canvas.getContext("2d", { desynchronized: true, alpha: false }) : canvas.getContext("2d")
      ) as CanvasRenderingContext2D | null;
      closeDecoder();
      releasePending();

      stopLoop();
      const step = () => {
        s.loop = requestAnimationFrame(step);
        const frame = s.pending;
        if (!frame) return;
        s.pending = null;
        try {
          const probe = probeRef.current;
          const start = probe ? performance.now() : 0;
          ctx?.drawImage(frame, 0, 0, canvas.width, canvas.height);
          if (probe) {
            const end = performance.now();
            probe.painted?.(frame.timestamp, end, end - start);
          }
        } catch {
          // a frame that cannot be drawn is skipped
        } finally {
          frame.close();
        }
      };
      s.loop = requestAnimationFrame(step);

      const decoder: VideoDecoder = new VideoDecoder({
        output: (frame) => {
          // Frames of a decoder that was replaced or closed are never shown.
          if (s.decoder !== decoder) {
            frame.close();
            return;
          }
          s.outputs++;
          markDecodable(true);
          probeRef.current?.decoded?.(frame.timestamp, performance.now());
          if (s.pending) {
            probeRef.current?.dropped?.(s.pending.timestamp, "superseded");
            s.pending.close();
          }
          s.pending = frame;
        },
        error: (err) => {
          console.error("Screen decoder failed:", err?.message ?? err);
          if (s.decoder !== decoder) return;
          s.decoder = null;
          if (err?.name === "NotSupportedError") markDecodable(false);
        },
      });
      try {
        const config: VideoDecoderConfig = { codec, optimizeForLatency: true };
        decoder.configure(config);
        s.decoder = decoder;
        s.firstChunkAt = null;
        s.outputs = 0;
        // The engine says so when its media stack has no decoder for the codec.
        VideoDecoder.isConfigSupported?.(config).then(
          (support) => {
            if (s.decoder === decoder && support.supported === false) markDecodable(false);
          },
          ignore,
        );
      } catch (err) {
        console.error("Screen decoder refused its configuration:", err);
        try {
          decoder.close();
        } catch {
          // nothing to release
        }
      }
    },
    [canvasRef, plugin, s, closeDecoder, releasePending, stopLoop, markDecodable],
  );

  // One whole picture (or a unit that is not a slice) to the decoder.
  const submit = useCallback(
    (picture: JoinedPicture) => {
      const probe = probeRef.current;
      const hasDecoder = () => s.decoder !== null && s.decoder.state !== "closed";
      // Parameter sets kept from before the canvas existed, or from before a
      // decoder error, bring a decoder back at the next key frame.
      if (picture.key && !hasDecoder() && s.config) {
        sizeCanvas();
        configure(codecFromSps(s.config));
      }
      const decoder = s.decoder;
      if (!decoder || decoder.state !== "configured") {
        probe?.dropped?.(picture.pts, "no-decoder");
        return;
      }
      const now = performance.now();
      if (s.firstChunkAt !== null && s.outputs === 0 && now - s.firstChunkAt > NO_OUTPUT_MS) markDecodable(false);
      if (!picture.key && decoder.decodeQueueSize > MAX_QUEUED_DELTAS) {
        probe?.dropped?.(picture.pts, "queue");
        return;
      }
      const data = picture.key && s.config ? concat(s.config, picture.data) : picture.data;
      try {
        if (picture.parts.length > 1) probe?.joined?.(picture.pts, picture.parts);
        probe?.decoding?.(picture.pts, now);
        decoder.decode(new EncodedVideoChunk({ type: picture.key ? "key" : "delta", timestamp: picture.pts, data }));
        if (s.firstChunkAt === null) s.firstChunkAt = now;
      } catch {
        probe?.dropped?.(picture.pts, "refused");
      }
    },
    [s, sizeCanvas, configure, markDecodable],
  );

  const deliver = useCallback(
    (result: JoinResult) => {
      for (const pts of result.orphaned) probeRef.current?.dropped?.(pts, "partial");
      for (const picture of result.ready) submit(picture);
      if (s.idleTimer !== null) clearTimeout(s.idleTimer);
      s.idleTimer = null;
      if (s.joiner.holding) {
        const arm = () => {
          const armed = performance.now();
          s.idleTimer = setTimeout(() => {
            s.idleTimer = null;
            // A late timer means the page was busy: the rest of the picture may
            // be waiting right behind it, so give it another period.
            if (performance.now() - armed > IDLE_FLUSH_MS + IDLE_LATE_MS) arm();
            else deliver(s.joiner.idle());
          }, IDLE_FLUSH_MS);
        };
        arm();
      }
    },
    [s, submit],
  );

  const onFrame = useCallback(
    (payload: VideoFramePayload) => {
      const probe = probeRef.current;
      const arrived = probe ? performance.now() : 0;
      let bytes: Uint8Array;
      try {
        bytes = base64ToBytes(payload.data);
      } catch {
        return;
      }
      if (!isAnnexB(bytes)) bytes = avccToAnnexB(bytes);
      probe?.arrived?.(payload.pts, payload.is_config === true, arrived, bytes.length);

      const hasDecoder = () => s.decoder !== null && s.decoder.state !== "closed";
      if (payload.is_config === true) {
        // Parameter sets come right before the next picture: the one held is whole.
        deliver(s.joiner.boundary());
        s.config = bytes;
        if (!hasDecoder()) {
          sizeCanvas();
          configure(codecFromSps(bytes));
        }
        return;
      }
      deliver(s.joiner.push(payload.pts, payload.keyframe === true, bytes));
    },
    [s, sizeCanvas, configure, deliver],
  );

  const connectRef = useRef<(target: string) => Promise<void>>(async () => {});

  const connect = useCallback(
    async (target: string) => {
      if (typeof VideoDecoder === "undefined") {
        setError(WEBCODECS_MISSING);
        return;
      }
      // A new attempt leaves nothing of the previous one behind.
      clearReconnect();
      removeSubscriptions();
      tearDownMedia();

      s.target = target;
      s.stopped = false;
      setConnectionState("connecting");
      setError(null);
      markDecodable(true);
      const generation = ++s.generation;
      s.width = 0;
      s.height = 0;

      const unlisteners: UnlistenFn[] = [];
      let removed = false;
      const remove = () => {
        removed = true;
        for (const u of unlisteners.splice(0)) u();
      };
      s.unsubscribe = remove;
      const keep = (u: UnlistenFn) => {
        // A subscription that lands after its attempt was superseded goes at once.
        if (removed || s.generation !== generation) u();
        else unlisteners.push(u);
      };
      await Promise.all([
        listenVideoFrames((frame) => {
          if (s.generation === generation) onFrame(frame);
        }).then(keep, ignore),
        listen<unknown>("video-ended", () => {
          if (s.generation !== generation || s.stopped) return;
          tearDownMedia();
          if (s.target === null) return;
          const again = s.target;
          setConnectionState("connecting");
          clearReconnect();
          s.reconnectTimer = setTimeout(async () => {
            s.reconnectTimer = null;
            if (s.stopped || s.generation !== generation) return;
            removeSubscriptions();
            // The old link must be gone before the new one is made, or its
            // tear-down could end the new connection.
            await commands.disconnectDevice().catch(ignore);
            if (s.stopped || s.generation !== generation) return;
            await connectRef.current(again);
          }, RECONNECT_DELAY_MS);
        }).then(keep, ignore),
      ]);
      if (s.generation !== generation) return;

      let info: DeviceInfo;
      try {
        const args = connectArguments(target);
        info = await commands.connectDevice(args.serial, args.maxSize, args.maxFps, args.videoBitRate);
      } catch (err) {
        if (s.generation !== generation) return;
        remove();
        setConnectionState("error");
        setError(typeof err === "string" ? err : err instanceof Error ? err.message : String(err));
        return;
      }
      if (s.generation !== generation) {
        // Nobody watches this stream any more: close it again.
        if (s.stopped) await commands.disconnectDevice().catch(ignore);
        return;
      }
      s.width = info.width;
      s.height = info.height;
      sizeCanvas();
      s.device = info;
      setDeviceInfo(info);
      setConnectionState("connected");
      commands.createUhidKeyboard().catch(ignore);
    },
    [s, commands, clearReconnect, removeSubscriptions, tearDownMedia, onFrame, sizeCanvas, markDecodable],
  );
  connectRef.current = connect;

  const disconnect = useCallback(async () => {
    s.stopped = true;
    s.target = null;
    clearReconnect();
    const generation = ++s.generation;
    // Torn down before the answer, so a connect made meanwhile keeps its own.
    removeSubscriptions();
    tearDownMedia();
    await commands.disconnectDevice().catch(ignore);
    if (s.generation !== generation) return;
    s.device = null;
    setConnectionState("disconnected");
    setDeviceInfo(null);
  }, [s, commands, clearReconnect, removeSubscriptions, tearDownMedia]);

  useEffect(
    () => () => {
      s.stopped = true;
      s.generation++;
      clearReconnect();
      removeSubscriptions();
      tearDownMedia();
    },
    [s, clearReconnect, removeSubscriptions, tearDownMedia],
  );

  const sendTouch = useCallback(
    (action: number, x: number, y: number) => {
      const d = s.device;
      if (d) commands.injectTouch(action, Math.round(x), Math.round(y), d.width, d.height).catch(ignore);
    },
    [s, commands],
  );
  const sendScroll = useCallback(
    (x: number, y: number, hscroll: number, vscroll: number) => {
      const d = s.device;
      if (d) commands.injectScroll(Math.round(x), Math.round(y), d.width, d.height, hscroll, vscroll).catch(ignore);
    },
    [s, commands],
  );
  const sendKey = useCallback(
    (action: number, keycode: number, metastate = 0) => {
      commands.injectKeycode(action, keycode, metastate).catch(ignore);
    },
    [commands],
  );
  const sendHidKeyboard = useCallback(
    (modifier: number, keycodes: number[]) => {
      commands.injectHidKeyboard(modifier, keycodes).catch(ignore);
    },
    [commands],
  );

  return { connectionState, deviceInfo, error, decodeError, connect, disconnect, sendTouch, sendScroll, sendKey, sendHidKeyboard };
}
