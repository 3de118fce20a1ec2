import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { invocations, needsTestPages, openApp, screenCommands } from "./support/browser.mjs";
import { frames } from "./support/frames.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const b64 = (...bytes) => Buffer.from(bytes).toString("base64");
const SPS = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xac, 0xd9];
const PPS = [0, 0, 0, 1, 0x68, 0xeb, 0xe3];
const CONFIG = [...SPS, ...PPS];
const IDR = [0, 0, 0, 1, 0x65, 0x88, 0x84];
const P = [0, 0, 0, 1, 0x41, 0x9a, 0x02];
const DEVICE = { device_name: "127.0.0.9:27183", width: 1080, height: 1920, codec: "h264" };

const commands = (plugin, extra = {}) => ({ ...screenCommands(plugin, { data: DEVICE, delayMs: 50 }), ...extra });

async function open(plugin = "tosk", extra = {}) {
  const app = await openApp({ commands: commands(plugin, extra) });
  await app.page.context().addInitScript({ path: path.join(here, "screen-fake-decoder.js") });
  return app;
}

const rec = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__FAKE_DECODER__)));
const calls = (page, cmd) =>
  page.evaluate((c) => window.__QVL_MOCK__.calls.filter((m) => m.kind === "invoke" && m.cmd === c).map((m) => m.args), cmd);
const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => window.__QVL_MOCK__.set(c, a), [cmd, answer]);
const state = (page) => page.getByTestId("screen-state").textContent();
// Polled on a timer: a page busy starting its decoder can hold animation frames back for long.
const waitState = (page, s) => page.waitForFunction((want) => document.querySelector('[data-testid="screen-state"]')?.textContent === want, s, { polling: 50 });

let seq = 1000;
async function send(page, event, payload) {
  await page.evaluate(([e, p, s]) => window.__QVL__.dispatch({ kind: "event", seq: s, event: e, payload: p }), [event, payload, ++seq]);
}
const frame = (page, pts, bytes, { config = false, key = false } = {}) =>
  send(page, "video-frame", { pts, is_config: config, keyframe: key, data: b64(...bytes) });
// Events are handed on through a promise chain; let it run.
// Long enough for the join to send a picture held for its deadline.
const settle = (page) => frames(page, 8);

describe("screen stream with the tosk plug-in", needsTestPages, () => {
  let app;
  before(async () => {
    // Long enough that a loaded machine still sees the page before the answer.
    app = await open("tosk", { "plugin:tosk|connect_device": { data: DEVICE, delayMs: 2000 } });
  });
  after(async () => app?.close());

  it("decodes parameter sets and a key frame sent before the canvas, and paints the picture once the canvas is there", async () => {
    const { page } = app;
    await page.goto(app.url("/screen-check?plugin=tosk&target=127.0.0.9:27183"));
    await waitState(page, "connecting");
    const connect = await calls(page, "plugin:tosk|connect_device");
    assert.deepEqual(connect, [{ serial: "127.0.0.9:27183", maxSize: 1280, maxFps: 30, videoBitRate: 2000000 }]);

    // Before the answer there is no canvas: the decoder is made all the same.
    await frame(page, 0, CONFIG, { config: true });
    await frame(page, 3, IDR, { key: true });
    await settle(page);
    let r = await rec(page);
    assert.equal(r.decoders.length, 1);
    assert.deepEqual(r.decoders[0].configs, [{ codec: "avc1.640028", optimizeForLatency: true }]);
    assert.deepEqual(r.decoders[0].chunks, [{ type: "key", timestamp: 3, data: [...CONFIG, ...IDR] }]);

    await waitState(page, "connected");
    assert.equal(await page.getByTestId("screen-device").textContent(), "1080x1920");
    await page.waitForFunction(() => window.__QVL_MOCK__.calls.some((m) => m.cmd === "plugin:tosk|create_uhid_keyboard"));
    r = await rec(page);
    assert.deepEqual(r.contexts, [{ type: "2d", options: { desynchronized: true, alpha: false } }]);
    const size = await page.getByTestId("screen-canvas").evaluate((c) => [c.width, c.height]);
    assert.deepEqual(size, [1080, 1920]);

    await page.waitForFunction(() => window.__FAKE_DECODER__.frames.made >= 1);
    await frames(page, 3);
    const pixel = await page.getByTestId("screen-canvas").evaluate((c) => [...c.getContext("2d").getImageData(540, 960, 1, 1).data]);
    assert.deepEqual(pixel, [200, 30, 60, 255]);
    await app.screenshot("screen-painted.png");
  });

  it("drops only delta frames while more than 3 chunks wait, and sends length-prefixed data in start-code form", async () => {
    const { page } = app;
    await page.evaluate(() => (window.__FAKE_DECODER__.queueSize = 4));
    await frame(page, 4, P);
    await frame(page, 5, IDR, { key: true });
    await page.evaluate(() => (window.__FAKE_DECODER__.queueSize = 3));
    await frame(page, 6, P);
    // Four-byte lengths in place of start codes.
    await frame(page, 7, [0, 0, 0, 3, 0x41, 0x9a, 0x03, 0, 0, 0, 2, 0x41, 0x9b]);
    await settle(page);
    const chunks = (await rec(page)).decoders[0].chunks.slice(1);
    assert.deepEqual(
      chunks.map((c) => [c.type, c.timestamp]),
      [
        ["key", 5],
        ["delta", 6],
        ["delta", 7],
      ],
    );
    assert.deepEqual(chunks[2].data, [0, 0, 0, 1, 0x41, 0x9a, 0x03, 0, 0, 0, 1, 0x41, 0x9b]);
  });

  it("replaces only the cache on a parameter-set block while configured, and comes back after a decoder error", async () => {
    const { page } = app;
    const SPS2 = [0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0x01];
    await frame(page, 8, SPS2, { config: true });
    await frame(page, 9, IDR, { key: true });
    await settle(page);
    let r = await rec(page);
    assert.equal(r.decoders.length, 1);
    assert.deepEqual(r.decoders[0].chunks.at(-1).data, [...SPS2, ...IDR]);

    await page.evaluate(() => window.__FAKE_DECODER__.fail("bad bitstream"));
    await frame(page, 10, P); // forgotten decoder: dropped
    await frame(page, 11, IDR, { key: true });
    await settle(page);
    r = await rec(page);
    assert.equal(r.decoders.length, 2);
    assert.deepEqual(r.decoders[1].configs, [{ codec: "avc1.42c01f", optimizeForLatency: true }]);
    assert.deepEqual(r.decoders[1].chunks.map((c) => c.timestamp), [11]);
  });

  it("reconnects after video-ended only once the old link's disconnect has answered", async () => {
    const { page } = app;
    await setAnswer(page, "plugin:tosk|disconnect_device", { data: null, delayMs: 400 });
    await setAnswer(page, "plugin:tosk|connect_device", { data: DEVICE, delayMs: 20 });
    const before = (await invocations(page)).length;
    await send(page, "video-ended", { logcat: "" });
    await waitState(page, "connecting");
    await waitState(page, "connected");
    const r = await rec(page);
    const posted = (await invocations(page)).slice(before).filter((p) => !p.cmd.endsWith("create_uhid_keyboard"));
    assert.deepEqual(
      posted.map((p) => p.cmd),
      ["plugin:tosk|disconnect_device", "plugin:tosk|connect_device"],
    );
    assert.ok(posted[1].at - posted[0].at >= 400, `connect ${posted[1].at - posted[0].at} ms after disconnect`);
    // The old decoder was closed; events of the new attempt build a new one.
    assert.ok(r.decoders.every((d) => d.closed));
    await setAnswer(page, "plugin:tosk|disconnect_device", { data: null });
  });

  it("closes a connect that answers after disconnect, ignores its events, and starts no reconnect", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "disconnect" }).click();
    await waitState(page, "disconnected");
    await setAnswer(page, "plugin:tosk|connect_device", { data: DEVICE, delayMs: 300 });
    const disconnectsBefore = (await calls(page, "plugin:tosk|disconnect_device")).length;
    await page.getByRole("button", { name: "connect", exact: true }).click();
    await waitState(page, "connecting");
    await page.getByRole("button", { name: "disconnect" }).click();
    await waitState(page, "disconnected");
    // The late success is closed again.
    await page.waitForFunction(
      (n) => window.__QVL_MOCK__.calls.filter((m) => m.cmd === "plugin:tosk|disconnect_device").length >= n,
      disconnectsBefore + 2,
    );
    await frame(page, 20, CONFIG, { config: true });
    await send(page, "video-ended", { logcat: "" });
    await frames(page, 45); // longer than the reconnect delay at 60 Hz
    assert.equal(await state(page), "disconnected");
    assert.equal(await page.getByTestId("screen-device").textContent(), "");
    const connects = await calls(page, "plugin:tosk|connect_device");
    assert.equal(connects.length, 3);
    const r = await rec(page);
    assert.equal(r.frames.made, r.frames.closed, "every decoded frame was closed");
  });

  it("shows a connect failure as the error state with the plug-in's text", async () => {
    const { page } = app;
    const text = "cihazdan yanıt yok (Config bekleniyordu): 127.0.0.9:27183";
    await setAnswer(page, "plugin:tosk|connect_device", { error: text });
    await page.getByRole("button", { name: "connect", exact: true }).click();
    await waitState(page, "error");
    assert.equal(await page.getByTestId("screen-error").textContent(), text);
  });

  it("reports a missing WebCodecs decoder and sends nothing", async () => {
    const { page } = app;
    await page.goto(app.url("/screen-check?plugin=tosk"));
    await page.evaluate(() => delete window.VideoDecoder);
    await page.getByRole("button", { name: "connect", exact: true }).click();
    await page.getByTestId("screen-error").getByText("WebCodecs desteklenmiyor").waitFor();
    assert.equal(await state(page), "disconnected");
    // The page's start-up update check aside, nothing goes to the plug-in.
    assert.equal((await invocations(page)).filter((p) => p.cmd.startsWith("plugin:")).length, 0);
  });

  it("starts no reconnect when the stream ends after the page went away", async () => {
    const { page } = app;
    await setAnswer(page, "plugin:tosk|connect_device", { data: DEVICE });
    await page.goto(app.url("/screen-check?plugin=tosk&target=127.0.0.9"));
    await waitState(page, "connected");
    assert.deepEqual(await calls(page, "plugin:tosk|connect_device"), [{ serial: "127.0.0.9", maxSize: 1920 }]);
    await frame(page, 1, CONFIG, { config: true });
    await frame(page, 2, IDR, { key: true });
    await page.waitForFunction(() => window.__FAKE_DECODER__.frames.made >= 1);
    await page.getByRole("button", { name: "unmount" }).click();
    await send(page, "video-ended", { logcat: "" });
    await frames(page, 45);
    assert.equal((await calls(page, "plugin:tosk|connect_device")).length, 1);
    assert.equal((await calls(page, "plugin:tosk|disconnect_device")).length, 0);
    const r = await rec(page);
    assert.ok(r.decoders.every((d) => d.closed));
    assert.equal(r.frames.made, r.frames.closed);
  });
});

describe("screen canvas input with the remote plug-in", needsTestPages, () => {
  let app;
  const cmd = (c) => `plugin:remote|${c}`;
  const reports = (page) => calls(page, cmd("inject_hid_keyboard"));
  before(async () => {
    app = await open("remote");
    const { page } = app;
    await page.goto(app.url("/screen-check?plugin=remote&target=10.0.0.7"));
    await waitState(page, "connected");
  });
  after(async () => app?.close());
  beforeEach(async () => {
    await app.page.evaluate(() => {
      window.__QVL_MOCK__.calls.length = 0;
      window.__FAKE_DECODER__.clock = (window.__FAKE_DECODER__.clock ?? 0) + 10000;
    });
  });
  const tick = (page, ms) => page.evaluate((d) => (window.__FAKE_DECODER__.clock += d), ms);
  const rect = (page) => page.getByTestId("screen-canvas").evaluate((c) => c.getBoundingClientRect().toJSON());
  const expected = (r, cx, cy) => [Math.round(((cx - r.left) * 1080) / r.width), Math.round(((cy - r.top) * 1920) / r.height)];

  it("uses the default context, registers the keyboard and keeps the device's aspect ratio", async () => {
    const { page } = app;
    assert.ok((await invocations(page)).some((p) => p.cmd === cmd("create_uhid_keyboard")));
    await frame(page, 0, CONFIG, { config: true });
    await settle(page);
    assert.deepEqual((await rec(page)).contexts, [{ type: "2d", options: null }]);
    const box = await rect(page);
    assert.ok(Math.abs(box.width / box.height - 1080 / 1920) < 0.01, JSON.stringify(box));
  });

  it("maps a press, a throttled drag, a leave and moves after it to touches in device pixels", async () => {
    const { page } = app;
    const r = await rect(page);
    const at = (fx, fy) => [Math.round(r.left + r.width * fx), Math.round(r.top + r.height * fy)];
    const [x0, y0] = at(0.25, 0.5);
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.getByTestId("screen-ripple").waitFor({ state: "attached" });
    await tick(page, 20);
    await page.mouse.move(x0 + 10, y0 + 5);
    await tick(page, 5); // within 16 ms of the last move: dropped
    await page.mouse.move(x0 + 20, y0 + 5);
    await tick(page, 20);
    const outside = [Math.floor(r.left) - 6, y0 + 5];
    await page.mouse.move(...outside); // leaves the canvas: touch up there
    await tick(page, 20);
    await page.mouse.move(x0, y0); // back inside, button still down: nothing
    await page.mouse.up();
    const touches = await calls(page, cmd("inject_touch"));
    const want = (action, cx, cy) => {
      const [x, y] = expected(r, cx, cy);
      return { action, x, y, screenW: 1080, screenH: 1920 };
    };
    assert.deepEqual(touches, [want(0, x0, y0), want(2, x0 + 10, y0 + 5), want(1, ...outside)]);
    assert.ok(touches[2].x < 0, "a position left of the canvas is sent unclamped");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "screen-canvas");
  });

  it("sends touch events once each, with the page's scrolling held off", async () => {
    const { page } = app;
    const r = await rect(page);
    const result = await page.getByTestId("screen-canvas").evaluate((c, [cx, cy]) => {
      const t = (x, y) => new Touch({ identifier: 1, target: c, clientX: x, clientY: y });
      const fire = (type, touches, changed) =>
        c.dispatchEvent(new TouchEvent(type, { touches, changedTouches: changed, cancelable: true, bubbles: true }));
      const notPrevented = [];
      notPrevented.push(fire("touchstart", [t(cx, cy)], [t(cx, cy)]));
      window.__FAKE_DECODER__.clock += 20;
      notPrevented.push(fire("touchmove", [t(cx + 30, cy)], [t(cx + 30, cy)]));
      notPrevented.push(fire("touchmove", [t(cx + 40, cy)], [t(cx + 40, cy)])); // same instant: dropped
      notPrevented.push(fire("touchend", [], [t(cx + 50, cy + 1)]));
      return notPrevented;
    }, [Math.round(r.left) + 100, Math.round(r.top) + 200]);
    assert.deepEqual(result, [false, false, false, false], "every touch event had its default suppressed");
    const touches = await calls(page, cmd("inject_touch"));
    assert.deepEqual(
      touches.map((t) => [t.action, t.x, t.y]),
      [
        [0, ...expected(r, Math.round(r.left) + 100, Math.round(r.top) + 200)],
        [2, ...expected(r, Math.round(r.left) + 130, Math.round(r.top) + 200)],
        [1, ...expected(r, Math.round(r.left) + 150, Math.round(r.top) + 201)],
      ],
    );
    // No mouse emulation after the suppressed touches: exactly one down.
    assert.equal(touches.filter((t) => t.action === 0).length, 1);
  });

  it("turns wheel steps into clamped scrolls at most once every 80 ms, shared with moves", async () => {
    const { page } = app;
    const r = await rect(page);
    const cx = Math.round(r.left + r.width / 2);
    const cy = Math.round(r.top + r.height / 3);
    await page.mouse.move(cx, cy);
    await page.mouse.wheel(0, 100);
    await tick(page, 40);
    await page.mouse.wheel(0, 100); // within 80 ms: dropped
    await tick(page, 50);
    await page.mouse.wheel(0, -400);
    await tick(page, 81);
    await page.mouse.wheel(300, 0);
    await page.waitForFunction((c) => window.__QVL_MOCK__.calls.filter((m) => m.cmd === c).length >= 3, cmd("inject_scroll"));
    const [x, y] = expected(r, cx, cy);
    assert.deepEqual(await calls(page, cmd("inject_scroll")), [
      { x, y, screenW: 1080, screenH: 1920, hscroll: 0, vscroll: -0.5 },
      { x, y, screenW: 1080, screenH: 1920, hscroll: 0, vscroll: 1 },
      { x, y, screenW: 1080, screenH: 1920, hscroll: -1, vscroll: 0 },
    ]);
    const prevented = await page.getByTestId("screen-canvas").evaluate((c) => !c.dispatchEvent(new WheelEvent("wheel", { deltaY: 1, cancelable: true })));
    assert.equal(prevented, true);
  });

  it("keeps HID keyboard reports: six keys at most, both shifts, keys outside the table, key repeat and focus loss", async () => {
    const { page } = app;
    const key = (type, code, repeat = false) =>
      page.getByTestId("screen-canvas").evaluate(
        (c, [t, k, r]) => c.dispatchEvent(new KeyboardEvent(t, { code: k, key: "x", repeat: r, bubbles: true, cancelable: true })),
        [type, code, repeat],
      );
    await page.getByTestId("screen-canvas").focus();
    for (const c of ["KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG"]) await key("keydown", c);
    await key("keyup", "KeyA");
    await key("keydown", "KeyB", true);
    await key("keydown", "ShiftLeft");
    await key("keydown", "ShiftRight");
    await key("keyup", "ShiftLeft");
    const notPrevented = await key("keydown", "IntlBackslash");
    await key("keyup", "IntlBackslash");
    await page.getByTestId("screen-canvas").evaluate((c) => c.blur());
    const sent = (await reports(page)).map((r) => [r.modifier, r.keycodes]);
    assert.deepEqual(sent, [
      [0, [4]],
      [0, [4, 5]],
      [0, [4, 5, 6]],
      [0, [4, 5, 6, 7]],
      [0, [4, 5, 6, 7, 8]],
      [0, [4, 5, 6, 7, 8, 9]],
      [0, [4, 5, 6, 7, 8, 9]], // the seventh is held, not sent
      [0, [5, 6, 7, 8, 9, 10]], // releasing the first brings it in
      [0, [5, 6, 7, 8, 9, 10]], // repeat
      [2, [5, 6, 7, 8, 9, 10]],
      [34, [5, 6, 7, 8, 9, 10]],
      [32, [5, 6, 7, 8, 9, 10]],
      [32, [5, 6, 7, 8, 9, 10]], // release of a key outside the table
      [0, []], // focus lost
    ]);
    assert.equal(notPrevented, false, "a key outside the table still has its default suppressed");
  });
});
