import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "@/testing/fake-bridge";
import { Channel, emit, invoke, listen, once } from "./ipc";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("invoke", () => {
  it("posts the command and resolves with the answer's data", async () => {
    bridge.answer("get_devices", { "10.0.0.5": { name: "A" } });
    await expect(invoke("get_devices", { extraIps: [] })).resolves.toEqual({ "10.0.0.5": { name: "A" } });
    expect(bridge.invocations()).toEqual([{ cmd: "get_devices", args: { extraIps: [] } }]);
  });

  it("rejects with the error text itself, not an Error", async () => {
    bridge.fail("get_laser_status", "Laser serial bağlantısı yok");
    const rejection = await invoke("get_laser_status").catch((e) => e);
    expect(rejection).toBe("Laser serial bağlantısı yok");
  });

  it("keeps concurrent calls apart by id", async () => {
    bridge.on("echo", (args) => new Promise((r) => setTimeout(() => r(args.n), Number(args.delay))));
    const slow = invoke("echo", { n: 1, delay: 20 });
    const fast = invoke("echo", { n: 2, delay: 0 });
    await expect(Promise.all([slow, fast])).resolves.toEqual([1, 2]);
  });

  it("sends a channel as {__channel} and hands its messages on in order until the answer", async () => {
    const seen: unknown[] = [];
    const channel = new Channel<unknown>((m) => seen.push(m));
    let release!: () => void;
    bridge.on("shell:updater|download_and_install", () => new Promise<void>((r) => (release = r)));
    const done = invoke("shell:updater|download_and_install", { onEvent: channel });
    await flush();
    expect(bridge.invocations()[0].args).toEqual({ onEvent: { __channel: channel.id } });
    bridge.sendChannel(channel.id, { event: "Started" });
    bridge.sendChannel(channel.id, { event: "Progress", data: 5 });
    release();
    await done;
    bridge.sendChannel(channel.id, { event: "late" });
    expect(seen).toEqual([{ event: "Started" }, { event: "Progress", data: 5 }]);
  });
});

describe("fetched answers", () => {
  // The host's notice for a pending call, sent by hand: the fake bridge
  // answers inline.
  async function pendingCall(cmd: string) {
    bridge.on(cmd, () => new Promise(() => {}));
    const result = invoke(cmd, { path: "/tmp/a" });
    await flush();
    const id = bridge.posted.filter((m) => m.kind === "invoke").pop()!.id as number;
    return { id, result };
  }

  it("resolves with the fetched data, or rejects with the fetched error text, like inline answers", async () => {
    const bodies: Record<string, string> = {
      "/__payload/a": JSON.stringify([0, 255, 7]),
      "/__payload/b": JSON.stringify("Dosya okunamadı: \u2028 çok büyük"),
    };
    vi.stubGlobal("fetch", vi.fn(async (url: string) => ({ ok: true, status: 200, text: async () => bodies[url] })));
    const data = await pendingCall("read_bytes");
    const error = await pendingCall("read_bytes");
    window.__QVL__!.dispatch({ kind: "answer", id: data.id, ok: true, fetch: "/__payload/a" });
    window.__QVL__!.dispatch({ kind: "answer", id: error.id, ok: false, fetch: "/__payload/b" });
    await expect(data.result).resolves.toEqual([0, 255, 7]);
    await expect(error.result.catch((e) => e)).resolves.toBe("Dosya okunamadı: \u2028 çok büyük");
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("rejects with a text naming the command when the payload cannot be fetched", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => ({ ok: false, status: 404, text: async () => "" })));
    const call = await pendingCall("read_bytes");
    window.__QVL__!.dispatch({ kind: "answer", id: call.id, ok: true, fetch: "/__payload/gone" });
    const rejection = await call.result.catch((e) => e);
    expect(typeof rejection).toBe("string");
    expect(rejection).toMatch(/^Answer of read_bytes could not be fetched: .*404/);
  });

  it("still fetches a notice nobody waits for, so the host can let it go", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => ({ ok: true, status: 200, text: async () => "1" })));
    window.__QVL__!.dispatch({ kind: "answer", id: 999, ok: true, fetch: "/__payload/late" });
    await flush();
    expect(fetch).toHaveBeenCalledWith("/__payload/late");
  });
});

describe("events", () => {
  it("delivers in seq order, a fetched payload holding back later ones, and acks each on arrival", async () => {
    let finishFetch!: (text: string) => void;
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (url: string) =>
          new Promise((resolve) => {
            finishFetch = (text) => resolve({ ok: true, status: 200, text: async () => text, url });
          }),
      ),
    );
    const got: { id: number; payload: unknown }[] = [];
    await listen("image-event", (e) => got.push({ id: e.id, payload: e.payload }));

    const first = bridge.sendEvent("image-event", null, "/__payload/abc");
    const second = bridge.sendEvent("image-event", { small: true });
    await flush();
    expect(got).toEqual([]);
    expect(bridge.acks()).toEqual([]);
    expect(fetch).toHaveBeenCalledWith("/__payload/abc");

    finishFetch(JSON.stringify({ rect: { x: 1 }, data: [1, 2, 3] }));
    await flush();
    expect(got).toEqual([
      { id: first, payload: { rect: { x: 1 }, data: [1, 2, 3] } },
      { id: second, payload: { small: true } },
    ]);
    expect(bridge.acks()).toEqual([first, second]);
  });

  it("acks an event whose payload cannot be fetched, so the host's window never stalls", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => ({ ok: false, status: 404, text: async () => "" })));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: unknown[] = [];
    await listen("image-event", (e) => got.push(e.payload));
    const lost = bridge.sendEvent("image-event", null, "/__payload/gone");
    const next = bridge.sendEvent("image-event", 7);
    await flush();
    await flush();
    expect(got).toEqual([7]);
    expect(bridge.acks()).toEqual([lost, next]);
    expect(error).toHaveBeenCalled();
  });

  it("unlisten stops delivery, once fires a single time, and a throwing listener spares the others", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const all: unknown[] = [];
    const first: unknown[] = [];
    await listen("upload-progress-event", () => {
      throw new Error("boom");
    });
    const stop = await listen("upload-progress-event", (e) => all.push(e.payload));
    await once("upload-progress-event", (e) => first.push(e.payload));
    bridge.sendEvent("upload-progress-event", 1);
    bridge.sendEvent("upload-progress-event", 2);
    await flush();
    stop();
    bridge.sendEvent("upload-progress-event", 3);
    await flush();
    expect(all).toEqual([1, 2]);
    expect(first).toEqual([1]);
  });

  it("emit posts the event to the host, which hands it back to the page's listeners", async () => {
    const got: unknown[] = [];
    await listen("mouse-event", (e) => got.push(e.payload));
    await emit("mouse-event", { offset_x: 3, offset_y: 4, buttons: 1 });
    expect(got).toEqual([]);
    await flush();
    await flush();
    expect(bridge.posted).toContainEqual({ kind: "emit", event: "mouse-event", payload: { offset_x: 3, offset_y: 4, buttons: 1 } });
    expect(got).toEqual([{ offset_x: 3, offset_y: 4, buttons: 1 }]);
  });
});

// A batch's body as the host writes it (shell/bridge.hpp): each part's JSON
// text and byte arrays, 8-byte aligned, then the index, its length, "QVL1".
function payloadBody(parts: { text: string; blobs?: Uint8Array[] }[]): ArrayBuffer {
  const enc = new TextEncoder();
  const chunks: Uint8Array[] = [];
  let at = 0;
  const put = (b: Uint8Array) => {
    chunks.push(b);
    at += b.byteLength;
  };
  const index = parts.map((p) => {
    const text = enc.encode(p.text);
    const entry = { text: [at, text.byteLength], blobs: [] as number[][] };
    put(text);
    for (const b of p.blobs ?? []) {
      put(new Uint8Array((8 - (at % 8)) % 8));
      entry.blobs.push([at, b.byteLength]);
      put(b);
    }
    return entry;
  });
  const indexText = enc.encode(JSON.stringify({ parts: index }));
  put(indexText);
  const tail = new Uint8Array(8);
  new DataView(tail.buffer).setUint32(0, indexText.byteLength, true);
  tail.set(enc.encode("QVL1"), 4);
  put(tail);
  const out = new Uint8Array(at);
  let off = 0;
  for (const c of chunks) {
    out.set(c, off);
    off += c.byteLength;
  }
  return out.buffer;
}

function stubBodies(bodies: Record<string, ArrayBuffer>) {
  const fetchMock = vi.fn(async (url: string) =>
    bodies[url]
      ? { ok: true, status: 200, arrayBuffer: async () => bodies[url] }
      : { ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) },
  );
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

describe("batches", () => {
  it("hands every event of a batch on in order, byte arrays as views of the one fetched body", async () => {
    const pixels = new Uint8Array(256);
    for (let i = 0; i < 256; i++) pixels[i] = i;
    const body = payloadBody([
      { text: '{"rect":{"x":1,"y":2,"width":8,"height":8},"data":{"__bytes":0}}', blobs: [pixels] },
      { text: JSON.stringify({ big: "ğ".repeat(10) }) },
    ]);
    const fetchMock = stubBodies({ "/__payload/t1": body });
    const got: { id: number; payload: unknown }[] = [];
    await listen("image-event", (e) => got.push({ id: e.id, payload: e.payload }));
    await listen("upload-progress-event", (e) => got.push({ id: e.id, payload: e.payload }));
    window.__QVL__!.dispatch({
      kind: "batch",
      fetch: "/__payload/t1",
      messages: [
        { kind: "event", seq: 4, event: "image-event", part: 0 },
        { kind: "event", seq: 5, event: "upload-progress-event", payload: { percent: 3 } },
        { kind: "event", seq: 6, event: "upload-progress-event", part: 1 },
      ],
    });
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(got.map((g) => g.id)).toEqual([4, 5, 6]);
    const image = got[0].payload as { rect: { x: number }; data: Uint8Array };
    expect(image.rect.x).toBe(1);
    expect(image.data).toBeInstanceOf(Uint8Array);
    expect(image.data.buffer).toBe(body); // a view, not a copy
    expect(Array.from(image.data)).toEqual(Array.from(pixels));
    expect(got[1].payload).toEqual({ percent: 3 });
    expect(got[2].payload).toEqual({ big: "ğ".repeat(10) });
    // One cumulative acknowledgement for the batch.
    expect(bridge.acks()).toEqual([6]);
  });

  it("acknowledges a batch on arrival, before a slow listener has run", async () => {
    stubBodies({});
    let acksSeenByListener: number[] = [];
    await listen("video-frame", () => {
      acksSeenByListener = bridge.acks();
    });
    window.__QVL__!.dispatch({
      kind: "batch",
      messages: [
        { kind: "event", seq: 1, event: "video-frame", payload: 1 },
        { kind: "event", seq: 2, event: "video-frame", payload: 2 },
      ],
    });
    await flush();
    expect(acksSeenByListener).toEqual([2]);
  });

  it("keeps answers and channel messages in order, answers taking their parts from the body", async () => {
    stubBodies({ "/__payload/t2": payloadBody([{ text: '{"__bytes":0}', blobs: [new Uint8Array([0, 255])] }]) });
    const seen: unknown[] = [];
    const channel = new Channel<unknown>((m) => seen.push(m));
    bridge.on("read_bytes", () => new Promise(() => {}));
    const result = invoke("read_bytes", { path: "/a", onEvent: channel });
    await flush();
    const id = bridge.posted.filter((m) => m.kind === "invoke").pop()!.id as number;
    window.__QVL__!.dispatch({
      kind: "batch",
      fetch: "/__payload/t2",
      messages: [
        { kind: "channel", id: channel.id, message: "first" },
        { kind: "answer", id, ok: true, part: 0 },
      ],
    });
    const data = (await result) as Uint8Array;
    expect(data).toBeInstanceOf(Uint8Array);
    expect(Array.from(data)).toEqual([0, 255]);
    expect(seen).toEqual(["first"]);
  });

  it("takes a body handed over before the script, reading the same values without a fetch", async () => {
    const pixels = new Uint8Array([9, 0, 255]);
    const body = payloadBody([{ text: '{"data":{"__bytes":0},"w":3}', blobs: [pixels] }]);
    const fetchMock = stubBodies({});
    const take = vi.fn((token: string) => (token === "k1" ? body : null));
    window.__QVL_SHM__ = { take, send: () => false };
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const got: unknown[] = [];
      await listen("image-event", (e) => got.push(e.payload));
      window.__QVL__!.dispatch({ kind: "batch", take: "k1", messages: [{ kind: "event", seq: 1, event: "image-event", part: 0 }] });
      // One that was never handed over: dropped, and still acknowledged.
      window.__QVL__!.dispatch({
        kind: "batch",
        take: "lost",
        messages: [
          { kind: "event", seq: 2, event: "image-event", part: 0 },
          { kind: "event", seq: 3, event: "image-event", payload: 7 },
        ],
      });
      await flush();
      expect(fetchMock).not.toHaveBeenCalled();
      expect(take.mock.calls).toEqual([["k1"], ["lost"]]);
      const image = got[0] as { data: Uint8Array; w: number };
      expect(image.data.buffer).toBe(body);
      expect(Array.from(image.data)).toEqual([9, 0, 255]);
      expect(got.slice(1)).toEqual([7]);
      expect(bridge.acks()).toEqual([1, 3]);
      expect(error).toHaveBeenCalled();
    } finally {
      delete window.__QVL_SHM__;
    }
  });

  it("a body that cannot be fetched rejects its answers, drops its events and is still acknowledged", async () => {
    stubBodies({});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: unknown[] = [];
    await listen("image-event", (e) => got.push(e.payload));
    bridge.on("read_bytes", () => new Promise(() => {}));
    const result = invoke("read_bytes", { path: "/a" });
    await flush();
    const id = bridge.posted.filter((m) => m.kind === "invoke").pop()!.id as number;
    window.__QVL__!.dispatch({
      kind: "batch",
      fetch: "/__payload/gone",
      messages: [
        { kind: "answer", id, ok: true, part: 0 },
        { kind: "event", seq: 9, event: "image-event", part: 1 },
        { kind: "event", seq: 10, event: "image-event", payload: 7 },
      ],
    });
    expect(await result.catch((e) => e)).toMatch(/^Answer of read_bytes could not be fetched: .*404/);
    await flush();
    expect(got).toEqual([7]);
    expect(bridge.acks()).toEqual([10]);
    expect(error).toHaveBeenCalled();
  });
});

describe("byte arrays to the host", () => {
  it("go as one binary body to the host's own path when the real bridge is there", async () => {
    const sent: { url: string; body: Uint8Array }[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: { body: Uint8Array }) => {
        sent.push({ url, body: init.body });
        return { status: 204, text: async () => "" };
      }),
    );
    const messages: string[] = [];
    window.webkit = { messageHandlers: { qvl: { postMessage: (t: string) => messages.push(t) } } };
    try {
      const bytes = new Uint8Array([0, 1, 254, 255]);
      void invoke("write_bytes", { path: "/x", bytes });
      await flush();
      expect(messages).toEqual([]);
      expect(sent.map((s) => s.url)).toEqual(["/__invoke"]);
      const body = sent[0].body;
      const n = new DataView(body.buffer, body.byteOffset).getUint32(0, true);
      const header = JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + n)));
      expect(header).toMatchObject({ kind: "invoke", cmd: "write_bytes", args: { path: "/x", bytes: { __bytes: 0 } }, blobs: [[0, 4]] });
      expect(Array.from(body.subarray(4 + n))).toEqual([0, 1, 254, 255]);
    } finally {
      delete window.webkit;
    }
  });

  it("go whole by the page link where the web process has it, the same body a POST would carry", async () => {
    const posted: Uint8Array[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: { body: Uint8Array }) => {
        posted.push(init.body);
        return { status: 204, text: async () => "" };
      }),
    );
    const handed: Uint8Array[][] = [];
    let linkTakes = true;
    window.webkit = { messageHandlers: { qvl: { postMessage: () => {} } } };
    window.__QVL_SHM__ = {
      take: () => null,
      send: (...pieces: Uint8Array[]) => {
        handed.push(pieces);
        return linkTakes;
      },
    };
    try {
      const a = new Uint8Array([0, 1, 254, 255]);
      const b = new Uint8Array([7]);
      void invoke("write_pair", { a, b });
      await flush();
      expect(posted).toEqual([]);
      const joined = new Uint8Array(handed[0].reduce((n, p) => n + p.byteLength, 0));
      let at = 0;
      for (const p of handed[0]) {
        joined.set(p, at);
        at += p.byteLength;
      }
      expect(handed[0][1]).toBe(a); // the arrays themselves, not copies
      // A link that does not take it: the same body goes by POST.
      linkTakes = false;
      void invoke("write_pair", { a, b });
      await flush();
      expect(posted.length).toBe(1);
      const header = (body: Uint8Array) =>
        JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + new DataView(body.buffer, body.byteOffset).getUint32(0, true))));
      expect({ ...header(joined), id: 0 }).toEqual({ ...header(posted[0]), id: 0 });
      expect(Array.from(joined.subarray(joined.length - 5))).toEqual([0, 1, 254, 255, 7]);
      expect(Array.from(posted[0].subarray(posted[0].length - 5))).toEqual([0, 1, 254, 255, 7]);
    } finally {
      delete window.webkit;
      delete window.__QVL_SHM__;
    }
  });

  it("go as numbers when the host does not take a body, and to a test's mock", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => ({ status: 404, text: async () => "" })));
    const messages: string[] = [];
    window.webkit = { messageHandlers: { qvl: { postMessage: (t: string) => messages.push(t) } } };
    try {
      void invoke("write_bytes", { path: "/x", bytes: new Uint8Array([3, 4]) });
      await flush();
      expect(messages.map((m) => JSON.parse(m).args)).toEqual([{ path: "/x", bytes: [3, 4] }]);
    } finally {
      delete window.webkit;
    }
    bridge.answer("write_bytes", null);
    await invoke("write_bytes", { path: "/y", bytes: new Uint8Array([5]) });
    expect(bridge.invocations("write_bytes").pop()).toEqual({ cmd: "write_bytes", args: { path: "/y", bytes: [5] } });
  });
});
