// The one client of the native shell's bridge.
//
// Page -> host: one JSON text per message through whichever message handler
// the web view offers (WebKitGTK, WebView2), or the mock a test installs.
// Host -> page: the host calls window.__QVL__.dispatch(message) with answers
// and events (each inline, or as a same-origin payload to fetch once) and
// channel messages.

export type EventName = string;

/** What a listener receives for every event. */
export interface Event<T> {
  event: EventName;
  /** The host's sequence number of the event. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

interface Poster {
  postMessage(text: string): void;
}

type HostMessage =
  | { kind: "answer"; id: number; ok: true; data?: unknown; fetch?: string }
  | { kind: "answer"; id: number; ok: false; error?: unknown; fetch?: string }
  | { kind: "event"; seq: number; event: string; payload?: unknown; fetch?: string }
  | { kind: "channel"; id: number; message?: unknown };

declare global {
  interface Window {
    __QVL__?: { dispatch(message: unknown): void };
    __QVL_MOCK__?: Poster;
    webkit?: { messageHandlers?: { qvl?: Poster } };
    chrome?: { webview?: Poster } & Record<string, unknown>;
  }
}

function poster(): Poster {
  const w = window;
  const webkit = w.webkit?.messageHandlers?.qvl;
  if (webkit) return webkit;
  const webview = w.chrome?.webview;
  if (webview && typeof webview.postMessage === "function") return webview;
  if (w.__QVL_MOCK__) return w.__QVL_MOCK__;
  throw new Error("No bridge to the application is available");
}

function post(message: unknown): void {
  poster().postMessage(JSON.stringify(message));
}

/**
 * A progress channel for one command: pass it among the command's arguments;
 * the host's messages reach `onmessage` in the order they were sent.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = bridge.nextChannelId++;
    this.onmessage = onmessage;
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

interface Pending {
  cmd: string;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
  channels: number[];
}

interface Subscription {
  event: string;
  handler: EventCallback<unknown>;
  once: boolean;
}

const bridge = {
  nextInvokeId: 1,
  nextChannelId: 1,
  nextListenerId: 1,
  pending: new Map<number, Pending>(),
  channels: new Map<number, Channel<unknown>>(),
  listeners: new Map<number, Subscription>(),
  // Events are handed on strictly in arrival (seq) order; a fetched payload
  // holds back the ones behind it.
  delivery: Promise.resolve() as Promise<void>,
};

function collectChannels(value: unknown, out: Channel<unknown>[], depth = 0): void {
  if (depth > 8 || value === null || typeof value !== "object") return;
  if (value instanceof Channel) {
    out.push(value);
    return;
  }
  for (const inner of Array.isArray(value) ? value : Object.values(value)) {
    collectChannels(inner, out, depth + 1);
  }
}

/**
 * Invokes a command of the application ("get_devices"), of a plug-in
 * ("plugin:tosk|connect_device") or of the shell ("shell:dialog|open").
 * Resolves with the command's result; rejects with the error text (a string).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const id = bridge.nextInvokeId++;
    const channels: Channel<unknown>[] = [];
    collectChannels(args, channels);
    for (const channel of channels) bridge.channels.set(channel.id, channel);
    bridge.pending.set(id, {
      cmd,
      resolve: resolve as (value: unknown) => void,
      reject,
      channels: channels.map((c) => c.id),
    });
    try {
      post({ kind: "invoke", id, cmd, args });
    } catch (err) {
      settle(id);
      reject(err);
    }
  });
}

function settle(id: number): Pending | undefined {
  const pending = bridge.pending.get(id);
  if (!pending) return undefined;
  bridge.pending.delete(id);
  for (const channel of pending.channels) bridge.channels.delete(channel);
  return pending;
}

function subscribe<T>(event: string, handler: EventCallback<T>, once: boolean): number {
  const id = bridge.nextListenerId++;
  bridge.listeners.set(id, { event, handler: handler as EventCallback<unknown>, once });
  return id;
}

/** Subscribes to every later event of that name; yields the unsubscribe. */
export async function listen<T>(event: EventName, handler: EventCallback<T>): Promise<UnlistenFn> {
  const id = subscribe(event, handler, false);
  return () => unlisten(event, id);
}

/** Subscribes to the next event of that name only. */
export async function once<T>(event: EventName, handler: EventCallback<T>): Promise<UnlistenFn> {
  const id = subscribe(event, handler, true);
  return () => unlisten(event, id);
}

/** Ends one subscription made by listen or once. */
export function unlisten(event: EventName, listenerId: number): void {
  const sub = bridge.listeners.get(listenerId);
  if (sub && sub.event === event) bridge.listeners.delete(listenerId);
}

/**
 * Sends an event to the back end's listeners of that name; the host hands it
 * back as an ordinary event, so the page's own listeners get it in order with
 * every other event.
 */
export async function emit(event: EventName, payload?: unknown): Promise<void> {
  post({ kind: "emit", event, payload: payload === undefined ? null : payload });
}

function deliver(event: string, id: number, payload: unknown): void {
  for (const [listenerId, sub] of [...bridge.listeners]) {
    if (sub.event !== event) continue;
    if (sub.once) bridge.listeners.delete(listenerId);
    try {
      sub.handler({ event, id, payload });
    } catch (err) {
      console.error(`Listener of "${event}" failed:`, err);
    }
  }
}

async function fetchPayload(url: string): Promise<unknown> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`payload ${url}: HTTP ${response.status}`);
  return JSON.parse(await response.text());
}

function onEvent(message: Extract<HostMessage, { kind: "event" }>): void {
  const { seq, event } = message;
  // Start a fetch at once so that payloads load side by side, but hand them
  // on in order.
  const payload: Promise<{ ok: true; value: unknown } | { ok: false }> =
    typeof message.fetch === "string"
      ? fetchPayload(message.fetch).then(
          (value) => ({ ok: true as const, value }),
          (err) => {
            console.error(`Event "${event}" (seq ${seq}) could not be fetched:`, err);
            return { ok: false as const };
          },
        )
      : Promise.resolve({ ok: true as const, value: message.payload === undefined ? null : message.payload });
  bridge.delivery = bridge.delivery.then(async () => {
    const result = await payload;
    if (result.ok) deliver(event, seq, result.value);
    try {
      post({ kind: "ack", seq });
    } catch (err) {
      console.error("Acknowledging an event failed:", err);
    }
  });
}

function dispatch(raw: unknown): void {
  if (raw === null || typeof raw !== "object") return;
  const message = raw as HostMessage;
  switch (message.kind) {
    case "answer": {
      const pending = settle(message.id);
      if (typeof message.fetch === "string") {
        // Fetched even when nobody waits: that is what frees it in the host.
        const { ok } = message;
        fetchPayload(message.fetch).then(
          (value) => {
            if (ok) pending?.resolve(value);
            else pending?.reject(value);
          },
          (err) => {
            const text = err instanceof Error ? err.message : String(err);
            if (pending) pending.reject(`Answer of ${pending.cmd} could not be fetched: ${text}`);
          },
        );
        return;
      }
      if (!pending) return;
      if (message.ok) pending.resolve(message.data === undefined ? null : message.data);
      else pending.reject(message.error === undefined ? "" : message.error);
      return;
    }
    case "event":
      if (typeof message.seq === "number" && typeof message.event === "string") onEvent(message);
      return;
    case "channel": {
      const channel = bridge.channels.get(message.id);
      if (!channel) return;
      try {
        channel.onmessage(message.message === undefined ? null : message.message);
      } catch (err) {
        console.error("Channel callback failed:", err);
      }
      return;
    }
    default:
      return;
  }
}

if (typeof window !== "undefined") {
  window.__QVL__ = { dispatch };
}
