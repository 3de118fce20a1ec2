import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invocations, openApp } from "./support/browser.mjs";

// The update dialog in a real browser, for what jsdom cannot measure: sizes,
// colours, hover, the modal's own handling of Escape and the backdrop.
describe("update dialog", () => {
  let app;
  before(async () => {
    app = await openApp({
      commands: {
        "shell:updater|check": { data: { handle: 1, version: "3.0.1", notes: "Bir\nİki", date: null } },
        // Answered by the test itself, through the page's bridge.
        "shell:updater|download_and_install": { data: null, delayMs: 600000 },
        "shell:process|restart": { error: "restart refused" },
      },
    });
  });
  after(async () => app?.close());

  const dialog = () => app.page.getByRole("dialog");
  const toHost = (message) => app.page.evaluate((m) => window.__QVL__.dispatch(m), message);

  it("offers the release once, stays through Escape and a click outside, and is laid out as specified", async () => {
    const { page } = app;
    await page.goto(app.url("/"));
    await dialog().getByText("Güncelleme Mevcut").waitFor();
    assert.equal((await invocations(page, "shell:updater|check")).length, 1);
    const card = await dialog().locator("[data-phase]").boundingBox();
    assert.ok(card.width >= 380 && card.width <= 420, `card width ${card.width}`);
    const notes = dialog().getByText(/^Bir/);
    assert.equal((await notes.innerText()).split("\n").length, 2);
    assert.equal(await notes.evaluate((e) => getComputedStyle(e).opacity), "0.7");
    assert.equal(await dialog().getByText("v3.0.1").evaluate((e) => e.tagName), "B");
    for (const name of ["Daha Sonra", "Güncelle"]) {
      assert.equal(await dialog().getByRole("button", { name }).evaluate((e) => getComputedStyle(e).textTransform), "none");
    }

    await page.keyboard.press("Escape");
    await page.mouse.click(20, 20);
    await page.waitForTimeout(300);
    assert.ok(await dialog().isVisible());
  });

  it("downloads with a 6px bar and no button, then offers the restart in green and shows its failure", async () => {
    const { page } = app;
    await dialog().getByRole("button", { name: "Güncelle" }).click();
    await dialog().getByText("İndiriliyor... %0").waitFor();
    assert.equal(await dialog().getByRole("button").count(), 0);
    const [call] = await invocations(page, "shell:updater|download_and_install");
    const channel = call.args.onEvent.__channel;
    await toHost({ kind: "channel", id: channel, message: { event: "started", contentLength: 200 } });
    await toHost({ kind: "channel", id: channel, message: { event: "progress", chunkLength: 50 } });
    await dialog().getByText("İndiriliyor... %25").waitFor();
    const bar = dialog().getByRole("progressbar");
    const look = await bar.evaluate((e) => {
      const s = getComputedStyle(e);
      return [s.height, s.borderRadius, e.getAttribute("aria-valuenow")];
    });
    assert.deepEqual(look, ["6px", "8px", "25"]);
    await toHost({ kind: "channel", id: channel, message: { event: "finished" } });
    await dialog().getByText("İndiriliyor... %100").waitFor();
    assert.equal(await dialog().getByRole("button").count(), 0);

    await toHost({ kind: "answer", id: call.id, ok: true, data: null });
    await dialog().getByText("Güncelleme Hazır").waitFor();
    const restart = dialog().getByRole("button", { name: "Yeniden Başlat" });
    assert.equal(await restart.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(76, 175, 80)");
    await restart.hover();
    await page.waitForTimeout(400);
    assert.equal(await restart.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(67, 160, 71)");
    await restart.click();
    await dialog().getByText("Güncelleme hatası: restart refused").waitFor();
    assert.deepEqual(await dialog().getByRole("button").allInnerTexts(), ["Kapat"]);
    await dialog().getByRole("button", { name: "Kapat" }).click();
    await dialog().waitFor({ state: "detached" });
    assert.deepEqual(app.errors, []);
  });
});
