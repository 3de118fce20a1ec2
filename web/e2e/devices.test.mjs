import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invocations, openApp } from "./support/browser.mjs";

const machines = {
  "192.168.1.40": { name: "Hat 4", serial_number: "5512000000000001", lan_address: "192.168.1.40" },
  "192.168.1.41": { name: "Eski Hat", serial_number: "8653949801017839", lan_address: "192.168.1.41" },
  "192.168.1.42": { name: "VNC Hat", serial_number: "87540299011136A7", lan_address: "192.168.1.42" },
};

describe("device selection page", () => {
  let app;
  before(async () => {
    app = await openApp({ commands: { get_devices: { data: machines, delayMs: 150 } } });
  });
  after(async () => app?.close());

  const routeState = () => app.page.evaluate(() => window.history.state?.usr ?? null);

  it("lists the machines that get_devices answers", async () => {
    const { page } = app;
    await page.goto(app.url("/select-device"));
    await page.getByText("Hat 4", { exact: true }).waitFor();
    for (const text of ["Eski Hat", "VNC Hat"]) {
      assert.ok(await page.getByText(text, { exact: true }).isVisible(), text);
    }
    const row = page.getByRole("button", { name: /Hat 4/ });
    assert.match(await row.innerText(), /Hat 4\s+Seri No: 5512000000000001\s+IP: 192\.168\.1\.40/);
    const calls = await invocations(page, "get_devices");
    assert.deepEqual(calls[0].args, { extraIps: [] });
  });

  it("starts an ordinary machine, opens the dashboard with legacy false and saves the machine", async () => {
    const { page } = app;
    await page.getByText("Hat 4", { exact: true }).click();
    await page.waitForURL(/\/dashboard$/);
    assert.deepEqual(await routeState(), { ip: "192.168.1.40", legacy: false });
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("saved-devices")));
    assert.equal(saved.version, 0);
    assert.deepEqual(
      saved.state.devices.map((d) => [d.ip, d.name, d.serialNumber, typeof d.savedAt]),
      [["192.168.1.40", "Hat 4", "5512000000000001", "number"]],
    );
  });

  it("routes a legacy machine to the dashboard and a VNC machine to /vnc without start", async () => {
    const { page } = app;
    await page.goto(app.url("/select-device"));
    await page.getByText("Eski Hat", { exact: true }).click();
    await page.waitForURL(/\/dashboard$/);
    assert.deepEqual(await routeState(), { ip: "192.168.1.41", legacy: true });

    await page.goto(app.url("/select-device"));
    const startsBefore = (await invocations(page, "start")).length;
    await page.getByText("VNC Hat", { exact: true }).click();
    await page.waitForURL(/\/vnc$/);
    assert.deepEqual(await routeState(), { ip: "192.168.1.42" });
    assert.equal((await invocations(page, "start")).length, startsBefore);
  });

  it("shows the saved machines, corrects an address and forgets a machine", async () => {
    const { page } = app;
    await page.goto(app.url("/select-device"));
    await page.getByText("Önceki Bağlanılanlar").waitFor();
    const saved = page.locator("li", { hasText: "Seri No: 5512000000000001" });
    await saved.getByRole("button", { name: "IP düzenle" }).click();
    const field = page.getByRole("textbox", { name: "IP" });
    await field.fill("192.168.1.256");
    await page.getByRole("button", { name: "Kaydet" }).click();
    await page.getByText("Geçerli bir IPv4 adresi girin").waitFor();
    await field.fill(" 10.20.030.4 ");
    await field.press("Enter");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await saved.getByText("IP: 10.20.30.4").waitFor();

    for (const serial of ["5512000000000001", "8653949801017839", "87540299011136A7"]) {
      await page.locator("li", { hasText: `Seri No: ${serial}` }).getByRole("button", { name: "Sil" }).click();
    }
    await page.getByText("Önceki Bağlanılanlar").waitFor({ state: "detached" });
    assert.ok(await page.getByRole("button", { name: "Dışa Aktar" }).isDisabled());
  });

  it("shows a failed start in the notice bar and stays on the page", async () => {
    const { page } = app;
    await page.evaluate(() => window.__QVL_MOCK__.set("start", { error: "Bağlantı zaman aşımına uğradı" }));
    await page.getByText("Hat 4", { exact: true }).click();
    await page.getByText("Bağlantı hatası: Bağlantı zaman aşımına uğradı").waitFor();
    assert.match(page.url(), /\/select-device$/);
    assert.deepEqual(app.errors, []);
  });
});
