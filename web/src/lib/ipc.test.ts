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
  it("delivers in seq order, a fetched payload holding back later ones, and acks each after delivery", async () => {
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
