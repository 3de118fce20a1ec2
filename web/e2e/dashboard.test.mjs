import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { frames } from "./support/frames.mjs";
import { NO_ALARMS, STATUS, calls, gotoDashboard, openDashboardApp, openPanel, pausedClock, advance, release, script, sendEvent, sizes } from "./dashboard-support.mjs";

const IP = "127.0.0.7";
const b64 = (...bytes) => Buffer.from(bytes).toString("base64");
const CONFIG = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0, 0, 0, 1, 0x68, 0xeb, 0xe3];
const IDR = [0, 0, 0, 1, 0x65, 0x88, 0x84];

describe("screen pages", () => {
  let app;
  before(async () => {
    app = await openDashboardApp();
  });
  after(async () => app?.close());

  it("shows the tosk screen under a first-frame overlay until a picture frame arrives", async () => {
    const { page } = app;
    await gotoDashboard(app, "/dashboard", { ip: IP });
    await page.getByTestId("screen-view").waitFor();
    assert.deepEqual((await calls(page, "plugin:tosk|connect_device")).map((c) => c.args.serial), [IP]);
    const overlay = page.getByTestId("first-frame-overlay");
    await overlay.waitFor();
    assert.equal(await overlay.textContent(), "Lütfen Bekleyiniz. Cihaza bağlanılıyor...");
    // Parameter sets alone are no picture.
    await sendEvent(page, "video-frame", { pts: 0, is_config: true, keyframe: false, data: b64(...CONFIG) });
    await frames(page, 3);
    assert.equal(await overlay.count(), 1);
    await sendEvent(page, "video-frame", { pts: 1, is_config: false, keyframe: true, data: b64(...IDR) });
    await overlay.waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("connection-quality").getAttribute("data-level"), "good");
    assert.deepEqual(await sizes(page), [[1072, 812]]);
  });

  it("widens the window for the settings panel and narrows it again when the panel closes", async () => {
    const { page } = app;
    await openPanel(page);
    await page.getByTestId("laser-settings-panel").waitFor();
    await page.getByTestId("laser-settings-panel").getByRole("button", { name: "Kapat" }).click();
    await page.getByTestId("laser-settings-panel").waitFor({ state: "detached" });
    assert.deepEqual(await sizes(page), [
      [1072, 812],
      [1372, 812],
      [1072, 812],
    ]);
  });

  it("on a lost link with the panel open shows the lost dialog, which only Kapat leaves, back to / in the narrow window", async () => {
    const { page } = app;
    await openPanel(page);
    await page.getByTestId("laser-settings-panel").waitFor();
    await script(page, "plugin:tosk|connect_device", { error: "cihazdan yanıt yok (Config bekleniyordu): 127.0.0.7:27183" });
    await sendEvent(page, "video-ended", { logcat: "" });
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Bağlantı Kesildi").waitFor();
    assert.equal(await page.getByTestId("tosk-screen-page").getAttribute("data-state"), "error");
    assert.equal(await page.getByTestId("connection-quality").getAttribute("data-level"), "down");
    await dialog.getByText("Cihaz Bağlantı Durum Ekranı").waitFor();
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    await frames(page, 5);
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.getByRole("button").count(), 1);
    await dialog.getByRole("button", { name: "Kapat" }).click();
    await page.waitForURL((u) => u.pathname === "/");
    await page.getByText("Cihaz Bağlantı Tipi Seçin").waitFor();
    await page.waitForFunction(() => window.__QVL_MOCK__.invocations("plugin:tosk|disconnect_device").length > 0);
    assert.deepEqual((await sizes(page)).at(-1), [1072, 812]);
  });

  it("shows the remote page for a legacy machine: no overlay, no quality indicator", async () => {
    const { page } = app;
    await gotoDashboard(app, "/dashboard/overview", { ip: IP, legacy: true });
    await page.getByTestId("remote-screen-page").getByTestId("screen-view").waitFor();
    assert.equal(await page.getByTestId("first-frame-overlay").count(), 0);
    assert.equal(await page.getByTestId("connection-quality").count(), 0);
    assert.deepEqual((await calls(page, "connect_serial")).at(-1).args, { ip: IP, legacy: true });
  });

  it("shows the status bar on the VNC route with legacy false and no quality indicator", async () => {
    const { page } = app;
    await gotoDashboard(app, "/vnc", { ip: "127.0.0.8" });
    await page.waitForFunction(() => window.__QVL_MOCK__.invocations("connect_serial").at(-1).args.ip === "127.0.0.8");
    await page.getByTestId("laser-status-bar").waitFor();
    assert.deepEqual((await calls(page, "connect_serial")).at(-1).args, { ip: "127.0.0.8", legacy: false });
    assert.equal(await page.getByTestId("connection-quality").count(), 0);
  });
});

describe("screen page without an H.264 decoder", () => {
  let app;
  before(async () => {
    app = await openDashboardApp();
  });
  after(async () => app?.close());

  it("says so in place of the screen, and the quality indicator does not grade the link as good", async () => {
    const { page } = app;
    await gotoDashboard(app, "/dashboard", { ip: IP });
    await page.getByTestId("screen-view").waitFor();
    await page.evaluate(() => Object.assign(window.__FAKE_DECODER__, { unsupported: true, autoOutput: false }));
    await sendEvent(page, "video-frame", { pts: 0, is_config: true, keyframe: false, data: b64(...CONFIG) });
    await sendEvent(page, "video-frame", { pts: 1, is_config: false, keyframe: true, data: b64(...IDR) });
    const notice = page.getByTestId("decoder-missing");
    await notice.waitFor();
    assert.equal(await notice.textContent(), "Cihaz ekranı gösterilemiyor: bu bilgisayarda H.264 görüntü çözücüsü bulunamadı.");
    assert.equal(await page.getByTestId("first-frame-overlay").count(), 0);
    const quality = page.getByTestId("connection-quality");
    await page.waitForFunction(() => document.querySelector('[data-testid="connection-quality"]')?.dataset.level === "down", null, { polling: 50, timeout: 5000 }).catch(() => {});
    assert.equal(await quality.getAttribute("data-level"), "down");
    assert.equal(await page.getByTestId("connection-quality-label").textContent(), "Bağlantı yok");
    assert.equal(await quality.count(), 1);
    // The lost-link dialog is for a lost link, not for this.
    assert.equal(await page.getByText("Bağlantı Kesildi").count(), 0);
  });
});

describe("laser status bar timing", () => {
  let app;
  before(async () => {
    app = await openDashboardApp();
  });
  after(async () => app?.close());

  it("retries connect_serial 3 s after each failed answer and stays hidden until a status is read", async () => {
    const { page } = app;
    await pausedClock(app);
    await script(page, "connect_serial", [
      { error: "JPT TCP bağlantı timeout (127.0.0.7:27184)", delayMs: 1000 },
      { error: "tosk seri bağlantı timeout", delayMs: 200 },
      { data: null, delayMs: 100 },
    ]);
    await script(page, "plugin:tosk|connect_device", { hold: true });
    await gotoDashboard(app, "/dashboard", { ip: IP });
    await page.waitForFunction(() => window.__QVL_MOCK__.invocations("connect_serial").length === 1);
    const t0 = (await calls(page, "connect_serial"))[0].at;
    await advance(page, 1000 + 2999);
    assert.equal((await calls(page, "connect_serial")).length, 1);
    assert.equal(await page.getByTestId("laser-status-bar").count(), 0);
    await advance(page, 1 + 200 + 3000 + 100);
    const at = (await calls(page, "connect_serial")).map((c) => c.at - t0);
    assert.deepEqual(at, [0, 4000, 7200]);
    await advance(page, 100);
    await page.getByTestId("laser-status-bar").waitFor();
    assert.equal(await page.getByTestId("laser-status-bar").getAttribute("data-linked"), "true");
  });

  it("polls the status 500 ms after each answer and the alarms 2 s after each answer", async () => {
    const { page } = app;
    const statusAt = (await calls(page, "get_laser_status")).map((c) => c.at);
    const alarmAt = (await calls(page, "get_alarm_status")).map((c) => c.at);
    await script(page, "get_laser_status", { data: STATUS, delayMs: 100 });
    await script(page, "get_alarm_status", { data: NO_ALARMS, delayMs: 300 });
    await advance(page, 6000);
    const s = (await calls(page, "get_laser_status")).map((c) => c.at).slice(statusAt.length);
    const a = (await calls(page, "get_alarm_status")).map((c) => c.at).slice(alarmAt.length);
    for (let i = 1; i < s.length; i++) assert.equal(s[i] - s[i - 1], 600, `status gap ${i}`);
    for (let i = 1; i < a.length; i++) assert.equal(a[i] - a[i - 1], 2300, `alarm gap ${i}`);
    assert.ok(s.length >= 9 && a.length >= 2, `${s.length} status and ${a.length} alarm reads`);
  });

  it("keeps the link through three status failures; the fourth in a row dims the bar and connects again at once", async () => {
    const { page } = app;
    const fail = { error: "StatusPackage hatası: Response timeout." };
    await script(page, "get_laser_status", [fail, fail, fail, { data: STATUS }, fail, fail, fail, fail, { hold: true }]);
    await script(page, "connect_serial", { hold: true });
    const connectsBefore = (await calls(page, "connect_serial")).length;
    await advance(page, 4 * 500 + 10);
    assert.equal(await page.getByTestId("laser-status-bar").getAttribute("data-linked"), "true");
    assert.equal((await calls(page, "connect_serial")).length, connectsBefore);
    await advance(page, 3000);
    await page.getByTestId("laser-offline").waitFor();
    assert.equal(await page.getByTestId("laser-status-bar").getAttribute("data-linked"), "false");
    assert.match(await page.getByTestId("laser-offline").textContent(), /LAZER\s*BAĞLANTI YOK/);
    const connects = await calls(page, "connect_serial");
    assert.equal(connects.length, connectsBefore + 1);
    const lastStatus = (await calls(page, "get_laser_status")).at(-1);
    assert.ok(connects.at(-1).at - lastStatus.at <= 50, "connect_serial follows the fourth failure at once");
    // No status or alarm reads while unlinked.
    const reads = (await calls(page, "get_laser_status")).length + (await calls(page, "get_alarm_status")).length;
    await advance(page, 5000);
    assert.equal((await calls(page, "get_laser_status")).length + (await calls(page, "get_alarm_status")).length, reads);
    await page.getByTestId("laser-status-bar").screenshot({ path: `${process.env.QVL_WEB_RESULTS || "test-results"}/laser-status-offline.png` }).catch(() => {});
  });

  it("shows alarms apart from the link: failures keep the list, the badge counts and the tooltip lists in table order", async () => {
    const { page } = app;
    await script(page, "get_laser_status", { data: { ...STATUS, optical_temp: 50.1, tec_temp: 40.0 } });
    await script(page, "get_alarm_status", [{ data: { ...NO_ALARMS, board_temp_lt: true, seed_tec: true } }, { error: "Server message got: x" }]);
    await release(page, "connect_serial", { data: null });
    await advance(page, 2600);
    const badge = page.getByTestId("alarm-badge");
    await badge.waitFor();
    assert.match(await badge.innerText(), /^ALARM\s+2 aktif$/);
    // Alarm failures after it keep the badge and never unlink.
    await advance(page, 8000);
    assert.match(await badge.innerText(), /^ALARM\s+2 aktif$/);
    assert.equal(await page.getByTestId("laser-status-bar").getAttribute("data-linked"), "true");
    const colour = (id) => page.getByTestId(id).evaluate((el) => getComputedStyle(el).color);
    assert.equal(await colour("temp-OPTIK"), "rgb(239, 68, 68)");
    assert.equal(await page.getByTestId("temp-OPTIK").textContent(), "50.1°");
    assert.notEqual(await colour("temp-TEC"), "rgb(245, 158, 11)");
    assert.equal(await page.getByTestId("lamp-PA").getAttribute("data-on"), "false");
    assert.match(await page.getByTestId("lamp-RED").innerText(), /RED\s*55%/);
    await badge.hover();
    await advance(page, 1000);
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    assert.match(await tip.innerText(), /^Aktif Alarmlar\s+Seed TEC\s+Kart Sıcaklık Düşük$/);
    assert.equal(await tip.locator(".MuiTooltip-tooltip").evaluate((el) => getComputedStyle(el).backgroundColor), "rgb(30, 30, 30)");
  });

  it("stops every chain when the dashboard is left", async () => {
    const { page } = app;
    await page.getByTestId("app-bar-logo").waitFor();
    await page.evaluate(() => {
      window.history.pushState({ usr: null, key: "out", idx: 2 }, "", "/");
      window.dispatchEvent(new PopStateEvent("popstate", { state: window.history.state }));
    });
    await advance(page, 100);
    const count = async () => (await calls(page, "get_laser_status")).length + (await calls(page, "get_alarm_status")).length + (await calls(page, "connect_serial")).length;
    const before = await count();
    await advance(page, 10000);
    assert.equal(await count(), before);
  });
});

describe("app bar", () => {
  let app;
  before(async () => {
    app = await openDashboardApp();
  });
  after(async () => app?.close());

  // Each opening widens the window for the panel; the panel is closed again
  // after one, so that the next gesture can open it.
  const panelOpenings = async (page) => (await sizes(page)).filter(([width]) => width === 1372).length;
  async function closePanel(page) {
    const panel = page.getByTestId("laser-settings-panel");
    await panel.getByRole("button", { name: "Kapat" }).click();
    await panel.waitFor({ state: "detached" });
  }

  it("opens the panel after five clicks no more than 1.5 s apart", async () => {
    const { page } = app;
    await pausedClock(app);
    await gotoDashboard(app, "/dashboard", { ip: IP });
    await page.clock.runFor(100);
    await page.getByTestId("screen-view").waitFor();
    const logo = page.getByTestId("app-bar-logo");
    // Four quick clicks, a pause of 2 s, then five quick clicks: the ninth opens.
    for (let i = 0; i < 4; i++) await logo.click();
    await page.clock.runFor(2000);
    for (let i = 0; i < 4; i++) await logo.click();
    assert.equal(await panelOpenings(page), 0);
    await logo.click();
    assert.equal(await panelOpenings(page), 1);
    await closePanel(page);
    // Just inside the reset time between every click.
    for (let i = 0; i < 5; i++) {
      await logo.click();
      if (i < 4) await page.clock.runFor(1499);
    }
    assert.equal(await panelOpenings(page), 2);
    await closePanel(page);
    // Just outside it once: the count starts again at that click.
    for (let i = 0; i < 5; i++) {
      await logo.click();
      if (i === 1) await page.clock.runFor(1501);
    }
    assert.equal(await panelOpenings(page), 2);
    // The upload cases below use the bar over a page without a stream.
    await gotoDashboard(app, "/dashboard/test", { ip: IP });
    await page.getByRole("heading", { name: "Test" }).waitFor();
    await page.clock.resume();
  });

  it("shows the progress dialog from the first progress event until upload_file answers, with the button disabled", async () => {
    const { page } = app;
    await script(page, "upload_file", { hold: true });
    const button = page.getByRole("button", { name: "Dosya Yükle" });
    await button.click();
    assert.equal(await page.getByTestId("upload-button").isDisabled(), true);
    assert.equal(await page.getByTestId("upload-dialog").count(), 0);
    await sendEvent(page, "upload-progress-event", { file_name: "a-very-long-design-file-name-that-does-not-fit-on-one-line-of-the-dialog.svg", percent: 7 });
    await page.getByTestId("upload-dialog").waitFor();
    await sendEvent(page, "upload-progress-event", { file_name: "a-very-long-design-file-name-that-does-not-fit-on-one-line-of-the-dialog.svg", percent: 64 });
    await page.clock.runFor(500);
    assert.equal(await page.getByTestId("upload-percent").textContent(), "64%");
    assert.equal(await page.getByText("Dosya Yükleniyor").count(), 1);
    const name = page.getByTestId("upload-file-name");
    assert.ok((await name.evaluate((el) => el.getBoundingClientRect().width)) <= 280);
    assert.equal(await name.evaluate((el) => getComputedStyle(el).textOverflow), "ellipsis");
    await app.screenshot("dashboard-upload-dialog.png");
    // A second click while the upload runs starts nothing.
    assert.equal(await page.getByTestId("upload-button").isDisabled(), true);
    await page.getByTestId("upload-button").evaluate((el) => el.click());
    assert.equal((await calls(page, "upload_file")).length, 1);
    await release(page, "upload_file", { data: null });
    await page.getByText("Dosya başarıyla yüklendi.").waitFor();
    await page.clock.runFor(1000);
    assert.equal(await page.getByTestId("upload-dialog").count(), 0);
    assert.equal(await button.isDisabled(), false);
    // A late progress event does not bring the dialog back.
    await sendEvent(page, "upload-progress-event", { file_name: "late.svg", percent: 100 });
    await page.clock.runFor(500);
    assert.equal(await page.getByTestId("upload-dialog").count(), 0);
  });

  it("closes the dialog at once on a failure after 40 % and shows the error text", async () => {
    const { page } = app;
    await script(page, "upload_file", { hold: true });
    await page.getByRole("button", { name: "Dosya Yükle" }).click();
    await sendEvent(page, "upload-progress-event", { file_name: "logo.dxf", percent: 40 });
    await page.getByTestId("upload-dialog").waitFor();
    await release(page, "upload_file", { error: "Dosya yüklenirken bir hata oluştu: Connection reset by peer (os error 104)" });
    await page.getByText("Dosya yüklenirken bir hata oluştu: Connection reset by peer (os error 104)").waitFor();
    await page.clock.runFor(1000);
    assert.equal(await page.getByTestId("upload-dialog").count(), 0);
  });

  it("shows Dosya Seçilmedi and no dialog when the file dialog is closed without a choice", async () => {
    const { page } = app;
    await script(page, "upload_file", { error: "Dosya Seçilmedi", delayMs: 50 });
    await page.getByRole("button", { name: "Dosya Yükle" }).click();
    await page.clock.runFor(100);
    await page.getByText("Dosya Seçilmedi").waitFor();
    assert.equal(await page.getByTestId("upload-dialog").count(), 0);
  });
});
