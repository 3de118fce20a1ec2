// The settings panel's live readings under the page clock: one status read
// a second after each answer, held off while a setting action runs, and
// stopped when the settings view or the panel goes away.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { PANEL_ANSWERS, STATUS, advance, calls, gotoDashboard, openDashboardApp, openPanel, pausedClock, release, script, unlock } from "./dashboard-support.mjs";

const IP = "127.0.0.7";
const statusAt = async (page) => (await calls(page, "get_laser_status")).map((c) => c.at);
const now = (page) => page.evaluate(() => Date.now());

/** Runs the paused clock in small steps until `locator` is on show. */
async function advanceUntil(page, locator, what) {
  for (let i = 0; i < 200; i++) {
    if ((await locator.count()) > 0) return;
    await page.clock.runFor(50);
  }
  assert.fail(`${what} never showed`);
}

describe("settings panel live readings", () => {
  let app;
  before(async () => {
    app = await openDashboardApp();
    await pausedClock(app);
    for (const [cmd, answer] of Object.entries(PANEL_ANSWERS)) await script(app.page, cmd, answer);
    // No status bar link: every status read is the panel's.
    await script(app.page, "connect_serial", { hold: true });
    await script(app.page, "get_laser_status", { data: STATUS, delayMs: 100 });
  });
  after(async () => app?.close());

  it("reads the status 1 s after each answer and shows the readings", async () => {
    const { page } = app;
    await gotoDashboard(app, "/dashboard", { ip: IP });
    await advanceUntil(page, page.getByTestId("screen-view"), "the screen");
    await openPanel(page);
    await advanceUntil(page, page.getByTestId("laser-settings-panel"), "the panel");
    await unlock(page);
    assert.deepEqual(await statusAt(page), [], "nothing is read while locked or in the menu");
    await page.getByRole("button", { name: "Lazer Ayarları" }).click();
    await advanceUntil(page, page.getByTestId("laser-settings"), "the settings view");
    const mark = (await statusAt(page)).length;

    await advance(page, 5000);
    const at = (await statusAt(page)).slice(mark);
    assert.ok(at.length >= 4, `${at.length} reads in 5 s`);
    for (let i = 1; i < at.length; i++) assert.equal(at[i] - at[i - 1], 1100, `gap ${i}`);

    await script(page, "get_laser_status", { data: { ...STATUS, power: 47, frequence: 31, laser_times: 125, d1: true }, delayMs: 100 });
    await advance(page, 1200);
    assert.match(await page.getByTestId("tile-PWR").innerText(), /^PWR\s*47\s*%$/);
    assert.match(await page.getByTestId("tile-FRQ").innerText(), /^FRQ\s*31\s*kHz$/);
    assert.equal(await page.getByTestId("laser-run-time").textContent(), "2h 5m");
    assert.equal(await page.getByTestId("io-d1").getAttribute("data-on"), "true");
  });

  it("holds the poll off during SET, reads again 1 s after it, and pulses SET until the reading matches", async () => {
    const { page } = app;
    const set = page.getByTestId("param-Power").getByRole("button", { name: "SET" });
    await page.getByTestId("param-Power").getByRole("textbox").click();
    await page.keyboard.press("ControlOrMeta+a");
    await page.keyboard.type("50");
    assert.equal(await set.getAttribute("data-highlighted"), "true");
    assert.match(await set.evaluate((el) => getComputedStyle(el).animationName), /^pulse$/);

    await script(page, "set_power_percent", { hold: true });
    await set.click();
    await advance(page, 200);
    const mark = (await statusAt(page)).length;
    await advance(page, 5000);
    assert.equal((await statusAt(page)).length, mark, "no status read while SET waits");

    const done = await now(page);
    await release(page, "set_power_percent", { data: null });
    await page.getByText("Power ayarlandı").waitFor();
    assert.equal(await set.getAttribute("data-highlighted"), "true", "the laser still reports 47");
    await script(page, "get_laser_status", { data: { ...STATUS, power: 50 }, delayMs: 100 });
    await advance(page, 1200);
    const next = (await statusAt(page)).slice(mark);
    assert.equal(next[0] - done, 1000);
    assert.equal(await set.getAttribute("data-highlighted"), "false");
    assert.deepEqual((await calls(page, "set_power_percent")).at(-1).args, { value: 50 });
  });

  it("stops reading when the settings view is left and when the panel closes, and a late answer changes nothing", async () => {
    const { page } = app;
    const panel = page.getByTestId("laser-settings-panel");
    await panel.getByRole("button", { name: "Geri" }).click();
    await advance(page, 200);
    let mark = (await statusAt(page)).length;
    await advance(page, 5000);
    assert.equal((await statusAt(page)).length, mark, "menu");

    await panel.getByRole("button", { name: "Lazer Ayarları" }).click();
    await advanceUntil(page, page.getByTestId("laser-settings"), "the settings view");
    await script(page, "get_laser_status", { hold: true });
    await advance(page, 1100);
    mark = (await statusAt(page)).length;
    await panel.getByRole("button", { name: "Kapat" }).click();
    await advance(page, 100);
    await release(page, "get_laser_status", { data: { ...STATUS, power: 99 } });
    await script(page, "get_laser_status", { data: STATUS });
    await advance(page, 5000);
    assert.equal((await statusAt(page)).length, mark, "closed");
    assert.equal(await panel.count(), 0);
    assert.deepEqual(app.errors, []);
  });
});
