import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invocations, openApp } from "./support/browser.mjs";
import { frames } from "./support/frames.mjs";

const IP = "127.0.0.90";
let seq = 5000;

/** Opens "/vnc" with the route state the device selection page sets. */
async function gotoVnc(app, state = { ip: IP }) {
  const { page } = app;
  if (!page.url().startsWith(app.url(""))) await page.goto(app.url("/"));
  await page.evaluate((s) => {
    window.history.pushState({ usr: s, key: "e2e", idx: 1 }, "", "/vnc");
    window.dispatchEvent(new PopStateEvent("popstate", { state: window.history.state }));
  }, state);
  await page.getByTestId("vnc-canvas").waitFor();
}

/** Sends events to the page within one task, so one animation frame sees them all. */
async function send(page, list) {
  const base = seq;
  seq += list.length;
  await page.evaluate(
    ([l, b]) => l.forEach(([event, payload], i) => window.__QVL__.dispatch({ kind: "event", seq: b + i + 1, event, payload })),
    [list, base],
  );
}

const image = (x, y, width, height, [r, g, b]) => [
  "image-event",
  { rect: { x, y, width, height }, data: Array.from({ length: width * height }, () => [r, g, b, 255]).flat() },
];

async function pixel(page, x, y) {
  return page.evaluate(
    ([px, py]) => Array.from(document.querySelector('[data-testid="vnc-canvas"]').getContext("2d").getImageData(px, py, 1, 1).data),
    [x, y],
  );
}

// The body the host serves for a batch (shell/bridge.hpp): each part's JSON
// text and byte arrays (8-byte aligned), the index, its length and "QVL1".
function payloadBody(parts) {
  const chunks = [];
  let at = 0;
  const put = (b) => {
    chunks.push(b);
    at += b.length;
  };
  const index = parts.map(({ text, blobs = [] }) => {
    const t = Buffer.from(text);
    const entry = { text: [at, t.length], blobs: [] };
    put(t);
    for (const b of blobs) {
      put(Buffer.alloc((8 - (at % 8)) % 8));
      entry.blobs.push([at, b.length]);
      put(Buffer.from(b));
    }
    return entry;
  });
  const indexText = Buffer.from(JSON.stringify({ parts: index }));
  put(indexText);
  const tail = Buffer.alloc(8);
  tail.writeUInt32LE(indexText.length, 0);
  tail.write("QVL1", 4);
  put(tail);
  return Buffer.concat(chunks);
}

const RED = [255, 0, 0];
const GREEN = [0, 255, 0];
const BLUE = [0, 0, 255];

describe("VNC page", () => {
  let app;
  before(async () => {
    app = await openApp({ commands: { start_vnc: { data: null, delayMs: 50 } } }, { deviceScaleFactor: 1.25 });
    await gotoVnc(app);
  });
  after(async () => app?.close());

  it("starts the session with the route's address and shows a black canvas of 1024 x 640", async () => {
    const { page } = app;
    const calls = await invocations(page, "start_vnc");
    assert.deepEqual(calls.at(-1).args, { ip: IP });
    const box = await page.getByTestId("vnc-canvas").boundingBox();
    assert.equal(box.width, 1024);
    assert.equal(box.height, 640);
    assert.deepEqual(await pixel(page, 500, 300), [0, 0, 0, 255]);
    await page.getByText("Cihaza bağlanılıyor...").waitFor({ state: "detached" });
  });

  it("paints the newest pixels of each rectangle, in the order they last came", async () => {
    const { page } = app;
    // one rectangle three times: the last one
    await send(page, [image(0, 0, 2, 2, RED), image(0, 0, 2, 2, GREEN), image(0, 0, 2, 2, BLUE)]);
    await frames(page, 3);
    assert.deepEqual(await pixel(page, 1, 1), [...BLUE, 255]);
    // two rectangles: both
    await send(page, [image(100, 0, 1, 1, RED), image(200, 0, 1, 1, GREEN)]);
    await frames(page, 3);
    assert.deepEqual(await pixel(page, 100, 0), [...RED, 255]);
    assert.deepEqual(await pixel(page, 200, 0), [...GREEN, 255]);
    // A, B, A overlapping: where they overlap, A's second payload
    await send(page, [image(10, 10, 4, 4, RED), image(12, 12, 4, 4, GREEN), image(10, 10, 4, 4, BLUE)]);
    await frames(page, 3);
    assert.deepEqual(await pixel(page, 13, 13), [...BLUE, 255]);
    assert.deepEqual(await pixel(page, 15, 15), [...GREEN, 255]);
    // past the right edge: as far as the canvas reaches; a payload of the
    // wrong size is skipped, the rest of the batch still painted
    await send(page, [
      image(1020, 20, 8, 1, RED),
      ["image-event", { rect: { x: 0, y: 30, width: 2, height: 1 }, data: [1, 2, 3, 255] }],
      image(0, 31, 1, 1, GREEN),
    ]);
    await frames(page, 3);
    assert.deepEqual(await pixel(page, 1023, 20), [...RED, 255]);
    assert.deepEqual(await pixel(page, 0, 30), [0, 0, 0, 255]);
    assert.deepEqual(await pixel(page, 0, 31), [...GREEN, 255]);
  });

  it("paints exact pixels from binary payloads, the events of one batch in paint order", async () => {
    const { page } = app;
    // Every byte value in the red, green and blue of a 16 x 16 rectangle.
    const pixels = new Uint8Array(16 * 16 * 4);
    for (let i = 0; i < 256; i++) pixels.set([i, 255 - i, (i * 7) & 255, 255], i * 4);
    const over = new Uint8Array([...GREEN, 255]);
    const body = payloadBody([
      { text: '{"rect":{"x":300,"y":200,"width":16,"height":16},"data":{"__bytes":0}}', blobs: [pixels] },
      { text: '{"rect":{"x":300,"y":200,"width":1,"height":1},"data":{"__bytes":0}}', blobs: [over] },
    ]);
    await page.route("**/__payload/vnc-binary", (route) =>
      route.fulfill({ status: 200, contentType: "application/octet-stream", body }),
    );
    const base = seq;
    seq += 2;
    await page.evaluate((b) => window.__QVL__.dispatch({
      kind: "batch",
      fetch: "/__payload/vnc-binary",
      messages: [
        { kind: "event", seq: b + 1, event: "image-event", part: 0 },
        { kind: "event", seq: b + 2, event: "image-event", part: 1 },
      ],
    }), base);
    await frames(page, 3);
    const got = await page.evaluate(() =>
      Array.from(document.querySelector('[data-testid="vnc-canvas"]').getContext("2d").getImageData(300, 200, 16, 16).data));
    const want = Array.from(pixels);
    want.splice(0, 4, ...GREEN, 255); // the second payload, drawn after the first
    assert.deepEqual(got, want);
    // Acknowledged once, with the batch's last seq.
    const acks = await page.evaluate(() => window.__QVL_MOCK__.calls.filter((m) => m.kind === "ack").map((m) => m.seq));
    assert.equal(acks.at(-1), base + 2);
  });

  it("sends press, move and release with whole-pixel offsets under display scaling", async () => {
    const { page } = app;
    const box = await page.getByTestId("vnc-canvas").boundingBox();
    const before = (await page.evaluate(() => window.__QVL_MOCK__.calls.length));
    await page.mouse.move(box.x + 100.4, box.y + 50.6);
    await page.mouse.down();
    await page.mouse.move(box.x + 120.3, box.y + 60.2);
    await page.mouse.up();
    await page.mouse.click(box.x + 7, box.y + 8, { button: "right" });
    const sent = await page.evaluate(
      (n) => window.__QVL_MOCK__.calls.slice(n).filter((m) => m.kind === "emit" && m.event === "mouse-event").map((m) => m.payload),
      before,
    );
    for (const p of sent) {
      assert.ok(Number.isInteger(p.offset_x) && Number.isInteger(p.offset_y), JSON.stringify(p));
    }
    const buttons = sent.map((p) => p.buttons);
    // move, press, move (held), release, then the right click: move, press 2, release
    assert.deepEqual(buttons, [0, 1, 1, 0, 0, 2, 0]);
    assert.ok(Math.abs(sent[1].offset_x - 100) <= 1 && Math.abs(sent[1].offset_y - 51) <= 1, JSON.stringify(sent[1]));
    assert.ok(Math.abs(sent[2].offset_x - 120) <= 1 && Math.abs(sent[2].offset_y - 60) <= 1, JSON.stringify(sent[2]));
  });

  it("a lost connection shows the dialog and a black canvas, and later images still paint", async () => {
    const { page } = app;
    await send(page, [["vnc-error-event", null]]);
    await page.getByText("Bağlantı kesildi.").waitFor();
    await page.getByRole("button", { name: "Kapat" }).waitFor();
    assert.deepEqual(await pixel(page, 1, 1), [0, 0, 0, 255]);
    await send(page, [image(5, 5, 1, 1, GREEN)]);
    await frames(page, 3);
    assert.deepEqual(await pixel(page, 5, 5), [...GREEN, 255]);
  });

  it("after leaving, paints nothing and listens to nothing", async () => {
    const { page } = app;
    await page.evaluate(() => {
      window.__puts = 0;
      const put = CanvasRenderingContext2D.prototype.putImageData;
      // Only paints of a canvas no longer in the page count.
      CanvasRenderingContext2D.prototype.putImageData = function (...a) {
        if (!this.canvas.isConnected) window.__puts++;
        return put.apply(this, a);
      };
    });
    // Images arrive and ask for a frame; the page is left in the same task,
    // before that frame comes.
    await page.evaluate(async ([s, payload]) => {
      window.__QVL__.dispatch({ kind: "event", seq: s, event: "image-event", payload });
      for (let i = 0; i < 20; i++) await Promise.resolve();
      [...document.querySelectorAll("button")].find((b) => b.textContent.includes("Kapat")).click();
    }, [++seq, image(6, 6, 1, 1, RED)[1]]);
    await page.waitForFunction(() => window.location.pathname === "/" && !document.querySelector('[data-testid="vnc-canvas"]'));
    await send(page, [image(8, 8, 1, 1, RED)]);
    await frames(page, 4);
    assert.equal(await page.evaluate(() => window.__puts), 0);
    assert.deepEqual(app.errors, []);
  });
});

describe("VNC page while connecting", () => {
  let app;
  before(async () => {
    app = await openApp({ commands: { start_vnc: { data: null, delayMs: 60000 } } });
  });
  after(async () => app?.close());

  it("an error event while connecting shows the disconnect, not the spinner", async () => {
    await gotoVnc(app);
    const { page } = app;
    await page.getByText("Cihaza bağlanılıyor...").waitFor();
    await send(page, [["vnc-error-event", null]]);
    await page.getByText("Bağlantı kesildi.").waitFor();
    assert.equal(await page.getByText("Cihaza bağlanılıyor...").count(), 0);
  });

  it("without an address calls nothing and keeps connecting", async () => {
    const { page } = app;
    await page.goto(app.url("/"));
    const before = (await invocations(page, "start_vnc")).length;
    await gotoVnc(app, {});
    await frames(page, 5);
    assert.equal((await invocations(page, "start_vnc")).length, before);
    await page.getByText("Cihaza bağlanılıyor...").waitFor();
  });
});
