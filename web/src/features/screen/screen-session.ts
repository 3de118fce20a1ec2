// One screen page's connection through one device plug-in, without React:
// connect, the two event subscriptions, reconnect after the stream ends,
// disconnect, and the input senders. Its frames go to a ScreenPipeline.
import { listen, type UnlistenFn } from "@/lib/ipc";
import { pluginCommands, toskCommands, type DeviceInfo, type PluginCommands, type ScreenPlugin } from "./plugin-commands";
import { ScreenPipeline, type ScreenStreamProbe } from "./screen-pipeline";
import { connectArguments } from "./stream-codec";
import { listenVideoFrames } from "./video-frames";

export type ScreenConnectionState = "disconnected" | "connecting" | "connected" | "error";

export const WEBCODECS_MISSING = "WebCodecs desteklenmiyor";
/** The web view has WebCodecs but cannot decode the stream (no H.264 decoder installed). */
export const DECODER_MISSING = "Cihaz ekranı gösterilemiyor: bu bilgisayarda H.264 görüntü çözücüsü bulunamadı.";
export const RECONNECT_DELAY_MS = 500;

export interface ScreenSessionState {
  connectionState: ScreenConnectionState;
  deviceInfo: DeviceInfo | null;
  error: string | null;
  /** Set while frames arrive that the web view cannot decode. */
  decodeError: string | null;
}

export interface ScreenSessionOptions {
  plugin: ScreenPlugin;
  canvas(): HTMLCanvasElement | null;
  probe?(): ScreenStreamProbe | undefined;
}

const ignore = () => {};

// The newest connect_device asked of each plug-in, by any page. A plug-in
// holds one link, and disconnect_device ends whichever it holds: a clean-up
// for an older connect must not end the link a newer page asked for.
const newestLink: Record<ScreenPlugin, number> = { tosk: 0, remote: 0 };
let links = 0;

export class ScreenSession {
  private stateNow: ScreenSessionState = { connectionState: "disconnected", deviceInfo: null, error: null, decodeError: null };
  private readonly listeners = new Set<() => void>();
  private readonly commands: PluginCommands;
  private readonly pipeline: ScreenPipeline;
  private generation = 0;
  private target: string | null = null;
  private stopped = false;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private unsubscribe: (() => void) | null = null;
  private device: DeviceInfo | null = null;

  constructor(private readonly options: ScreenSessionOptions) {
    this.commands = pluginCommands(options.plugin);
    this.pipeline = new ScreenPipeline({
      canvas: options.canvas,
      // The tosk view paints straight to the glass: no alpha, no sync with the page.
      context: options.plugin === "tosk" ? { desynchronized: true, alpha: false } : undefined,
      probe: options.probe,
      decodable: (ok) => this.setDecodable(ok),
      // "remote"'s control messages have no way to ask for a key frame: its
      // screen waits for the stream's own.
      requestKeyframe: options.plugin === "tosk" ? () => void toskCommands.requestKeyframe().catch(ignore) : undefined,
    });
  }

  /** The page rendered: the painter attaches to its canvas once there is one. */
  attachCanvas(): void {
    this.pipeline.attachCanvas();
  }

  get state(): ScreenSessionState {
    return this.stateNow;
  }

  /** Calls `listener` after every change of `state`; yields the unsubscribe. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  async connect(target: string): Promise<void> {
    if (typeof VideoDecoder === "undefined") {
      this.update({ error: WEBCODECS_MISSING });
      return;
    }
    // A new attempt leaves nothing of the previous one behind.
    this.clearReconnect();
    this.removeSubscriptions();
    this.pipeline.reset();

    this.target = target;
    this.stopped = false;
    this.update({ connectionState: "connecting", error: null, decodeError: null });
    const generation = ++this.generation;
    this.pipeline.setDeviceSize(0, 0);

    const unlisteners: UnlistenFn[] = [];
    let removed = false;
    const remove = () => {
      removed = true;
      for (const u of unlisteners.splice(0)) u();
    };
    this.unsubscribe = remove;
    const keep = (u: UnlistenFn) => {
      // A subscription that lands after its attempt was superseded goes at once.
      if (removed || this.generation !== generation) u();
      else unlisteners.push(u);
    };
    await Promise.all([
      listenVideoFrames((frame) => {
        if (this.generation === generation) this.pipeline.handleFrame(frame);
      }).then(keep, ignore),
      listen<unknown>("video-ended", () => this.ended(generation)).then(keep, ignore),
    ]);
    if (this.generation !== generation) return;

    const link = ++links;
    newestLink[this.options.plugin] = link;
    let info: DeviceInfo;
    try {
      const args = connectArguments(target);
      info = await this.commands.connectDevice(args.serial, args.maxSize, args.maxFps, args.videoBitRate);
    } catch (err) {
      if (this.generation !== generation) return;
      remove();
      this.update({ connectionState: "error", error: typeof err === "string" ? err : err instanceof Error ? err.message : String(err) });
      return;
    }
    if (this.generation !== generation) {
      // Nobody watches this stream any more: close it again, unless a newer
      // connect has replaced it already.
      if (this.stopped && newestLink[this.options.plugin] === link) await this.commands.disconnectDevice().catch(ignore);
      return;
    }
    this.pipeline.setDeviceSize(info.width, info.height);
    this.device = info;
    this.update({ deviceInfo: info, connectionState: "connected" });
    this.commands.createUhidKeyboard().catch(ignore);
  }

  async disconnect(): Promise<void> {
    this.stopped = true;
    this.target = null;
    this.clearReconnect();
    const generation = ++this.generation;
    // Torn down before the answer, so a connect made meanwhile keeps its own.
    this.removeSubscriptions();
    this.pipeline.reset();
    await this.commands.disconnectDevice().catch(ignore);
    if (this.generation !== generation) return;
    this.device = null;
    this.update({ connectionState: "disconnected", deviceInfo: null });
  }

  /** The page has gone: nothing of this session runs on. It sends no disconnect_device; the page's own clean-up does. */
  dispose(): void {
    this.stopped = true;
    this.generation++;
    this.clearReconnect();
    this.removeSubscriptions();
    this.pipeline.reset();
  }

  sendTouch(action: number, x: number, y: number): void {
    const d = this.device;
    if (d) this.commands.injectTouch(action, Math.round(x), Math.round(y), d.width, d.height).catch(ignore);
  }

  sendScroll(x: number, y: number, hscroll: number, vscroll: number): void {
    const d = this.device;
    if (d) this.commands.injectScroll(Math.round(x), Math.round(y), d.width, d.height, hscroll, vscroll).catch(ignore);
  }

  sendKey(action: number, keycode: number, metastate = 0): void {
    this.commands.injectKeycode(action, keycode, metastate).catch(ignore);
  }

  sendHidKeyboard(modifier: number, keycodes: number[]): void {
    this.commands.injectHidKeyboard(modifier, keycodes).catch(ignore);
  }

  private ended(generation: number): void {
    if (this.generation !== generation || this.stopped) return;
    this.pipeline.reset();
    if (this.target === null) return;
    const again = this.target;
    this.update({ connectionState: "connecting" });
    this.clearReconnect();
    this.reconnectTimer = setTimeout(async () => {
      this.reconnectTimer = null;
      if (this.stopped || this.generation !== generation) return;
      this.removeSubscriptions();
      // The old link must be gone before the new one is made, or its
      // tear-down could end the new connection.
      await this.commands.disconnectDevice().catch(ignore);
      if (this.stopped || this.generation !== generation) return;
      await this.connect(again);
    }, RECONNECT_DELAY_MS);
  }

  private setDecodable(ok: boolean): void {
    const decodeError = ok ? null : DECODER_MISSING;
    if (this.stateNow.decodeError === decodeError) return;
    if (!ok) console.error("Screen decoder: the web view cannot decode this stream");
    this.update({ decodeError });
  }

  private update(change: Partial<ScreenSessionState>): void {
    this.stateNow = { ...this.stateNow, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private removeSubscriptions(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  private clearReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }
}
