import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openApp } from "./support/browser.mjs";
import { frames } from "./support/frames.mjs";

const machines = {
  "192.168.1.40": { name: "Hat 4", serial_number: "5512000000000001", lan_address: "192.168.1.40" },
  "192.168.1.43": { name: "", serial_number: "5512000000000002", lan_address: "192.168.1.43" },
};

describe("themes and the start pages", () => {
  let app;
  before(async () => {
    app = await openApp({ commands: { get_devices: { data: machines } } });
  });
  after(async () => app?.close());

  const wrapperBackground = () =>
    app.page.evaluate(() => getComputedStyle(document.querySelector(".layout-wrapper")).backgroundColor);
  const themeButton = () => app.page.getByRole("button", { name: /^(LUX|TENEBRIS)$/ });

  it("opens on the entry page's file name at the start page, in LUX, with the pattern drawn", async () => {
    const { page } = app;
    // The window loads the entry page by its file name.
    await page.goto(app.url("/index.html"));
    await page.getByText("Cihaz Bağlantı Tipi Seçin").waitFor();
    assert.equal(new URL(page.url()).pathname, "/");
    assert.equal(await themeButton().getAttribute("data-theme-name"), "LUX");
    assert.equal(await wrapperBackground(), "rgb(255, 255, 255)");
    assert.equal(await page.locator(".background-pattern").getAttribute("data-pattern"), "QUELT");
    await frames(page, 150);
    const size = await page.evaluate(() => {
      const c = document.querySelector(".background-pattern-canvas");
      return [c.width, c.height];
    });
    assert.deepEqual(size, [1072, 812]);
    const faces = await page.evaluate(async () => {
      const loaded = [...(await document.fonts.load('600 16px "IBM Plex Sans"')), ...(await document.fonts.load('italic 16px "IBM Plex Sans"'))];
      return loaded.map((f) => [f.style, f.status]);
    });
    assert.deepEqual(faces, [
      ["normal", "loaded"],
      ["italic", "loaded"],
    ]);
    await app.screenshot("start-lux.png");
  });

  it("switches to TENEBRIS with the theme button and keeps it after a reload", async () => {
    const { page } = app;
    await themeButton().click();
    assert.equal(await themeButton().getAttribute("data-theme-name"), "TENEBRIS");
    assert.equal(await wrapperBackground(), "rgb(26, 26, 26)");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("settings")));
    assert.equal(stored.themeName, "TENEBRIS");
    assert.equal("layout" in stored, false);

    await page.reload();
    await page.getByText("Cihaz Bağlantı Tipi Seçin").waitFor();
    await page.waitForFunction(() => document.querySelector("[data-theme-name]")?.getAttribute("data-theme-name") === "TENEBRIS");
    assert.equal(await wrapperBackground(), "rgb(26, 26, 26)");
    assert.equal(await page.getByTestId("product-logo").locator("g").getAttribute("fill"), "#fff");
    await frames(page, 90);
    await app.screenshot("start-tenebris.png");
  });

  it("shows the device page in both themes", async () => {
    const { page } = app;
    await page.goto(app.url("/"));
    await page.getByRole("button", { name: "Yerel Ağ" }).click();
    await page.getByText("Hat 4", { exact: true }).waitFor();
    await page.evaluate(() => {
      localStorage.setItem(
        "saved-devices",
        JSON.stringify({ state: { devices: [{ ip: "192.168.1.40", name: "Hat 4", serialNumber: "5512000000000001", savedAt: 1 }] }, version: 0 }),
      );
    });
    await page.reload();
    await page.getByText("Önceki Bağlanılanlar").waitFor();
    await frames(page, 90);
    await app.screenshot("devices-tenebris.png");
    await themeButton().click();
    assert.equal(await wrapperBackground(), "rgb(255, 255, 255)");
    await frames(page, 90);
    await app.screenshot("devices-lux.png");
    assert.deepEqual(app.errors, []);
  });
});
