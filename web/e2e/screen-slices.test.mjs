// The screen hook with the browser's own WebCodecs decoder: ffmpeg streams
// of one and of four slices per picture, sent as the device link sends them
// (one event per slice), must give every picture decoded once and painted.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { needsTestPages, openApp } from "./support/browser.mjs";
import { frameEvents, makeH264 } from "./support/h264.mjs";

const DEVICE = { device_name: "127.0.0.9:27183", width: 320, height: 240, codec: "h264" };

describe("screen stream of several slices per picture, real decoder", needsTestPages, () => {
  let app;
  before(async () => {
    app = await openApp({
      commands: {
        "plugin:tosk|connect_device": { data: DEVICE },
        "plugin:tosk|disconnect_device": { data: null },
        "plugin:tosk|create_uhid_keyboard": { data: null },
      },
    });
  });
  after(async () => app?.close());

  const cases = [
    ["one slice per picture", "", 1],
    ["four slices per picture", "slices=4", 4],
  ];
  for (const [name, x264, slices] of cases) {
    it(`${name}: every picture decoded once, whole, and painted`, async () => {
      const { page } = app;
      const events = frameEvents(makeH264({ x264 }));
      await page.goto(app.url("/screen-check?plugin=tosk&target=127.0.0.9:27183&probe=1"));
      await page.waitForFunction(() => document.querySelector('[data-testid="screen-state"]')?.textContent === "connected");

      // Pictures: a first slice and the slices after it (parameter sets go with the picture after them).
      const pictures = [];
      let config = [];
      for (const e of events) {
        if (e.is_config) config.push(e);
        else if (e.firstSlice || pictures.length === 0) {
          pictures.push([...config, e]);
          config = [];
        } else pictures.at(-1).push(e);
      }
      const lastPts = pictures.map((p) => p.filter((e) => !e.is_config).at(-1).pts);
      assert.equal(pictures.length, 12);
      for (const p of pictures) assert.equal(p.filter((e) => !e.is_config).length, slices);

      let seq = 5000;
      for (const [i, picture] of pictures.entries()) {
        // A picture's slices leave the link back to back and reach the page together.
        const payloads = picture.map(({ firstSlice: _, ...payload }) => [payload, ++seq]);
        await page.evaluate((all) => {
          for (const [p, s] of all) window.__QVL__.dispatch({ kind: "event", seq: s, event: "video-frame", payload: p });
        }, payloads);
        // One picture at a time: each must reach the canvas before the next is sent.
        await page.waitForFunction(
          (pts) => window.__QVL_SCREEN_PROBE__.some((r) => r.kind === "painted" && r.pts === pts),
          lastPts[i],
          { timeout: 10000, polling: 10 },
        );
      }
      const log = await page.evaluate(() => window.__QVL_SCREEN_PROBE__);
      const of = (kind) => log.filter((r) => r.kind === kind).map((r) => r.pts);
      assert.deepEqual(of("dropped"), [], JSON.stringify(log.filter((r) => r.kind === "dropped")));
      assert.deepEqual(of("decoding"), lastPts, "one chunk per picture, at its last slice");
      assert.deepEqual(of("decoded"), lastPts, "each picture decoded once");
      assert.deepEqual(of("painted"), lastPts);
      if (slices > 1) {
        const joined = log.filter((r) => r.kind === "joined");
        assert.deepEqual(joined.map((r) => r.detail.length), lastPts.map(() => slices));
      } else {
        assert.equal(of("joined").length, 0);
      }
      const pixel = await page.getByTestId("screen-canvas").evaluate((c) => [...c.getContext("2d").getImageData(c.width / 2, c.height - 4, 1, 1).data]);
      assert.notDeepEqual(pixel, [0, 0, 0, 255], "the picture is on the canvas");
    });
  }
});
