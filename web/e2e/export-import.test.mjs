import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invocations, openApp } from "./support/browser.mjs";

const saved = [
  { ip: "192.168.1.40", name: "Hat 4", serialNumber: "5512000000000001", savedAt: 1700000000000 },
  { ip: "192.168.1.41", name: "", serialNumber: "8653949801017839", savedAt: 1700000001000 },
];

describe("device list export and import", () => {
  let app;
  before(async () => {
    app = await openApp();
  });
  after(async () => app?.close());

  it("exports the saved list to an encrypted file and imports it back into an empty list", async () => {
    const { page } = app;
    await page.goto(app.url("/select-device"));
    await page.evaluate((devices) => {
      localStorage.setItem("saved-devices", JSON.stringify({ state: { devices }, version: 0 }));
    }, saved);
    await page.reload();
    await page.getByText("Önceki Bağlanılanlar").waitFor();

    await page.getByRole("button", { name: "Dışa Aktar" }).click();
    await page.getByText("Dışa aktarma tamamlandı (2 cihaz)").waitFor();
    const [write] = await invocations(page, "write_bytes");
    assert.equal(write.args.path, "/home/operator/vantrel-laser-devices.json");
    const file = JSON.parse(Buffer.from(write.args.bytes).toString("utf8"));
    assert.deepEqual(Object.keys(file), ["version", "iv", "data"]);
    assert.equal(file.version, 1);
    assert.equal(Buffer.from(file.iv, "base64").length, 12);
    assert.ok(!Buffer.from(write.args.bytes).toString("utf8").includes("Hat 4"), "the file is encrypted");

    for (const d of saved) {
      await page.locator("li", { hasText: `Seri No: ${d.serialNumber}` }).getByRole("button", { name: "Sil" }).click();
    }
    await page.getByText("Önceki Bağlanılanlar").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "İçe Aktar" }).click();
    await page.getByText("2 cihaz başarıyla içe aktarıldı").waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("saved-devices")).state.devices);
    assert.deepEqual(stored, saved);
    assert.ok(await page.getByText("8653949801017839", { exact: true }).first().isVisible());
  });

  it("refuses a damaged file without touching the list", async () => {
    const { page } = app;
    await page.evaluate(() => {
      const files = window.__QVL_MOCK__.files();
      const path = Object.keys(files)[0];
      const file = JSON.parse(new TextDecoder().decode(new Uint8Array(files[path])));
      const data = atob(file.data);
      file.data = btoa(String.fromCharCode(data.charCodeAt(0) ^ 1) + data.slice(1));
      files[path] = Array.from(new TextEncoder().encode(JSON.stringify(file, null, 2)));
      sessionStorage.setItem("__qvl_mock_files", JSON.stringify(files));
    });
    await page.getByRole("button", { name: "İçe Aktar" }).click();
    await page.getByText("Şifre çözme başarısız. Parola yanlış veya dosya bozuk olabilir.").waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("saved-devices")).state.devices);
    assert.deepEqual(stored, saved);
    assert.deepEqual(app.errors, []);
  });
});
