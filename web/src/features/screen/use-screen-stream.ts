// The controller's screen, live: the page's handle on one ScreenSession,
// which connects through one device plug-in, decodes its "video-frame"
// events with WebCodecs and paints the newest picture into the page's canvas
// as it is decoded, one paint between two animation frames.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore, type RefObject } from "react";
import type { DeviceInfo, ScreenPlugin } from "./plugin-commands";
import type { ScreenStreamProbe } from "./screen-pipeline";
import { ScreenSession, type ScreenConnectionState } from "./screen-session";

export { DECODER_MISSING, WEBCODECS_MISSING } from "./screen-session";
export type { ScreenConnectionState } from "./screen-session";
export type { ScreenStreamProbe } from "./screen-pipeline";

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

export function useScreenStream(canvasRef: RefObject<HTMLCanvasElement | null>, options: ScreenStreamOptions = {}): ScreenStream {
  const plugin = options.plugin ?? "tosk";
  const probeRef = useRef(options.probe);
  useEffect(() => {
    probeRef.current = options.probe;
  }, [options.probe]);

  const session = useMemo(
    () => new ScreenSession({ plugin, canvas: () => canvasRef.current, probe: () => probeRef.current }),
    [plugin, canvasRef],
  );
  // Unmount: nothing runs on; the page's own clean-up disconnects.
  useEffect(() => () => session.dispose(), [session]);
  // After every render: the canvas appears only once "connected" is shown,
  // while the decoder may already have pictures.
  useEffect(() => session.attachCanvas());

  const subscribe = useCallback((onChange: () => void) => session.subscribe(onChange), [session]);
  const state = useSyncExternalStore(subscribe, () => session.state);

  const connect = useCallback((target: string) => session.connect(target), [session]);
  const disconnect = useCallback(() => session.disconnect(), [session]);
  const sendTouch = useCallback((action: number, x: number, y: number) => session.sendTouch(action, x, y), [session]);
  const sendScroll = useCallback(
    (x: number, y: number, hscroll: number, vscroll: number) => session.sendScroll(x, y, hscroll, vscroll),
    [session],
  );
  const sendKey = useCallback((action: number, keycode: number, metastate?: number) => session.sendKey(action, keycode, metastate), [session]);
  const sendHidKeyboard = useCallback((modifier: number, keycodes: number[]) => session.sendHidKeyboard(modifier, keycodes), [session]);

  return { ...state, connect, disconnect, sendTouch, sendScroll, sendKey, sendHidKeyboard };
}
