// The one client of the native shell's bridge.
//
// Page -> host: one JSON text per message through whichever message handler
// the web view offers (WebKitGTK, WebView2), or the mock a test installs; an
// invoke whose arguments hold byte arrays (Uint8Array) is POSTed to the
// host as one binary body instead (shell/include/shell/bridge.hpp).
// Host -> page: the host calls window.__QVL__.dispatch(batch) with
// everything that waited for the page: answers, events and channel
// messages, in order, their large parts (and every part with byte arrays)
// in one body: a large one handed over before the script where the engine
// can (WebKitGTK: window.__QVL_SHM__, our part of its web process), else
// fetched once from the page's own origin. A batch's events are
// acknowledged as soon as the page has them, before its listeners run.
// Byte arrays reach the page's code as Uint8Array views of that body; an
// invoke with byte arrays leaves the same way.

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
  | { kind: "answer"; id: number; ok: true; data?: unknown; fetch?: string; part?: number }
  | { kind: "answer"; id: number; ok: false; error?: unknown; fetch?: string; part?: number }
  | { kind: "event"; seq: number; event: string; payload?: unknown; fetch?: string; part?: number }
  | { kind: "channel"; id: number; message?: unknown };

interface Batch {
  kind: "batch";
  messages: HostMessage[];
  fetch?: string;
  take?: string;
}

/** Our part of the web process: bodies handed over whole, both ways. */
interface PageLink {
  take(token: string): ArrayBuffer | null;
  /** One invoke body: the pieces one after the other. */
  send(...pieces: Uint8Array[]): boolean;
}

declare global {
  interface Window {
    __QVL__?: { dispatch(message: unknown): void };
    __QVL_MOCK__?: Poster;
    __QVL_SHM__?: PageLink;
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

/** The real shell's bridge (not a test's mock): it takes binary invokes. */
function nativeBridge(): boolean {
  const w = window;
  return Boolean(w.webkit?.messageHandlers?.qvl) || typeof w.chrome?.webview?.postMessage === "function";
}

const BODY_MARK = 0x314c5651; // "QVL1" read as a little-endian u32

/**
 * The parts of a batch's fetched body: each part's JSON text and byte arrays,
 * then an index, its length and "QVL1". A placeholder {"__bytes": k} becomes
 * a Uint8Array view of the part's k-th array, without a copy.
 */
export function readPayloadBody(buf: ArrayBuffer): unknown[] {
  const view = new DataView(buf);
  if (buf.byteLength < 8 || view.getUint32(buf.byteLength - 4, true) !== BODY_MARK) {
    throw new Error("not a payload body");
  }
  const indexLength = view.getUint32(buf.byteLength - 8, true);
  const decoder = new TextDecoder();
  const index = JSON.parse(decoder.decode(new Uint8Array(buf, buf.byteLength - 8 - indexLength, indexLength))) as {
    parts: { text: [number, number]; blobs: [number, number][] }[];
  };
  return index.parts.map(({ text, blobs }) => {
    const json = decoder.decode(new Uint8Array(buf, text[0], text[1]));
    if (blobs.length === 0) return JSON.parse(json) as unknown;
    return JSON.parse(json, (_key, value: unknown) => {
      if (value === null || typeof value !== "object" || Array.isArray(value)) return value;
      const keys = Object.keys(value);
      const k = (value as { __bytes?: unknown }).__bytes;
      if (keys.length !== 1 || typeof k !== "number" || !blobs[k]) return value;
      return new Uint8Array(buf, blobs[k][0], blobs[k][1]);
    }) as unknown;
  });
}

/** A Uint8Array, also one made in another realm (a test's crypto, a worker). */
function isBytes(v: unknown): v is Uint8Array {
  return v instanceof Uint8Array || (ArrayBuffer.isView(v) && Object.prototype.toString.call(v) === "[object Uint8Array]");
}

function hasBytes(args: Record<string, unknown>): boolean {
  return Object.values(args).some(isBytes);
}

/** The arguments with byte arrays as lists of numbers (the JSON transport). */
function asNumbers(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) out[k] = isBytes(v) ? Array.from(v) : v;
  return out;
}

/**
 * Posts an invoke with byte arrays as one body: its length-prefixed JSON
 * header, then the arrays. False when the host does not take such a body
 * (it then goes as JSON).
 */
async function postBytes(id: number, cmd: string, args: Record<string, unknown>): Promise<boolean> {
  const plain: Record<string, unknown> = {};
  const arrays: Uint8Array[] = [];
  const blobs: [number, number][] = [];
  let size = 0;
  for (const [k, v] of Object.entries(args)) {
    if (isBytes(v)) {
      plain[k] = { __bytes: arrays.length };
      blobs.push([size, v.byteLength]);
      arrays.push(v);
      size += v.byteLength;
    } else {
      plain[k] = v;
    }
  }
  const header = new TextEncoder().encode(JSON.stringify({ kind: "invoke", id, cmd, args: plain, blobs }));
  const head = new Uint8Array(4 + header.byteLength);
  new DataView(head.buffer).setUint32(0, header.byteLength, true);
  head.set(header, 4);
  // Handed over as it is where the web process has our part; else one POST.
  const link = window.__QVL_SHM__;
  if (link && typeof link.send === "function" && link.send(head, ...arrays)) return true;
  // One buffer: WebKitGTK (2.50) crashed reading a body made of Blob parts.
  const body = new Uint8Array(head.byteLength + size);
  body.set(head, 0);
  let at = head.byteLength;
  for (const a of arrays) {
    body.set(a, at);
    at += a.byteLength;
  }
  const response = await fetch("/__invoke", { method: "POST", body });
  if (response.status === 204) return true;
  if (response.status === 404) return false;
  throw new Error(`HTTP ${response.status}: ${await response.text()}`);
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
    const fail = (err: unknown) => {
      settle(id);
      reject(err);
    };
    if (hasBytes(args) && nativeBridge()) {
      postBytes(id, cmd, args).then((taken) => {
        if (!taken) post({ kind: "invoke", id, cmd, args: asNumbers(args) });
      }).catch((err: unknown) => fail(`${cmd}: the arguments could not be sent: ${err instanceof Error ? err.message : String(err)}`));
      return;
    }
    try {
      post({ kind: "invoke", id, cmd, args: hasBytes(args) ? asNumbers(args) : args });
    } catch (err) {
      fail(err);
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
    ack(seq);
    if (result.ok) deliver(event, seq, result.value);
  });
}

type Parts = { ok: true; parts: unknown[] } | { ok: false; reason: string };

async function fetchParts(url: string): Promise<unknown[]> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`payload ${url}: HTTP ${response.status}`);
  return readPayloadBody(await response.arrayBuffer());
}

/** A body the host handed over before this batch's script. */
function takeParts(token: string): Parts {
  const link = window.__QVL_SHM__;
  const buf = link && typeof link.take === "function" ? link.take(token) : null;
  if (!(buf instanceof ArrayBuffer)) return { ok: false, reason: `payload ${token} was not handed over` };
  try {
    return { ok: true, parts: readPayloadBody(buf) };
  } catch (err) {
    return { ok: false, reason: err instanceof Error ? err.message : String(err) };
  }
}

function ack(seq: number): void {
  try {
    post({ kind: "ack", seq });
  } catch (err) {
    console.error("Acknowledging an event failed:", err);
  }
}

/** One message of a batch, its part (if any) taken from the batch's body. */
function handleInBatch(message: HostMessage, body: Parts): void {
  const partOf = (m: { part?: number }, inline: unknown): { ok: true; value: unknown } | { ok: false; reason: string } => {
    if (typeof m.part !== "number") return { ok: true, value: inline === undefined ? null : inline };
    if (!body.ok) return body;
    return m.part < body.parts.length ? { ok: true, value: body.parts[m.part] } : { ok: false, reason: `no part ${m.part}` };
  };
  switch (message.kind) {
    case "answer": {
      const pending = settle(message.id);
      if (!pending) return;
      const got = partOf(message, message.ok ? message.data : message.error);
      if (!got.ok) pending.reject(`Answer of ${pending.cmd} could not be fetched: ${got.reason}`);
      else if (message.ok) pending.resolve(got.value);
      else pending.reject(got.value === null ? "" : got.value);
      return;
    }
    case "event": {
      const got = partOf(message, message.payload);
      if (got.ok) deliver(message.event, message.seq, got.value);
      else console.error(`Event "${message.event}" (seq ${message.seq}) could not be fetched: ${got.reason}`);
      return;
    }
    default:
      dispatch(message);
  }
}

function onBatch(batch: Batch): void {
  const messages = Array.isArray(batch.messages) ? batch.messages : [];
  let lastSeq = 0;
  for (const m of messages) if (m.kind === "event" && typeof m.seq === "number") lastSeq = Math.max(lastSeq, m.seq);
  const body: Promise<Parts> =
    typeof batch.take === "string"
      ? Promise.resolve(takeParts(batch.take))
      : typeof batch.fetch === "string"
      ? fetchParts(batch.fetch).then(
          (parts) => ({ ok: true as const, parts }),
          (err: unknown) => ({ ok: false as const, reason: err instanceof Error ? err.message : String(err) }),
        )
      : Promise.resolve({ ok: true as const, parts: [] });
  // Received (or lost): acknowledged before any listener runs, so the host
  // sends what has come meanwhile.
  if (lastSeq > 0) void body.then(() => ack(lastSeq));
  bridge.delivery = bridge.delivery.then(async () => {
    const parts = await body;
    for (const m of messages) handleInBatch(m, parts);
  });
}

function dispatch(raw: unknown): void {
  if (raw === null || typeof raw !== "object") return;
  if ((raw as { kind?: unknown }).kind === "batch") {
    onBatch(raw as Batch);
    return;
  }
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
  // The host sends a new document nothing before it has heard from it: the
  // engine can report the load done before this script has run.
  try {
    post({ kind: "ready" });
  } catch {
    // No bridge (a test that installs its fake host later).
  }
}
