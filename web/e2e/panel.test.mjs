// The laser settings panel beside the tosk screen: access code, settings
// view with its actions, alarm record and alarm test view. The status bar's
// link is held back (connect_serial never answers), so every laser command
// in these logs comes from the panel.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { distDir } from "./support/browser.mjs";
import { ACCESS_CODE, INSIDE, NO_ALARMS, PANEL_ANSWERS, STATUS, calls, gotoDashboard, openDashboardApp, openPanel, release, script, unlock } from "./dashboard-support.mjs";

const IP = "127.0.0.7";
const ALL_EXT = { mo: false, pa: false, power: false, freq: false, pw: false };
const LASER = "get_laser_status get_inside_control get_laser_sn get_ext_config get_preferred_way get_alarm_record get_alarm_status".split(" ");

const log = (page) => page.evaluate(() => window.__QVL_MOCK__.log.map((c) => c.cmd));
const panelOf = (page) => page.getByTestId("laser-settings-panel");
// Toasts stay up for 3 s of real time: a test marks the ones on show before
// an action and looks only at those that came after.
const markToasts = (page) => page.locator(".Toastify__toast").evaluateAll((els) => els.forEach((el) => (el.dataset.seen = "1")));
const toastOf = (page, kind, text) => page.locator(`.Toastify__toast--${kind}:not([data-seen])`, { hasText: text });
const field = (page, label) => page.getByTestId(`param-${label}`).getByRole("textbox");
/** Replaces a row's entry as an operator does: all selected, then typed key by key, or pasted whole. */
async function typeInto(page, label, text, paste = false) {
  await field(page, label).click();
  await page.keyboard.press("ControlOrMeta+a");
  if (paste) await page.keyboard.insertText(text);
  else await page.keyboard.type(text);
}
const setButton = (page, label) => page.getByTestId(`param-${label}`).getByRole("button", { name: "SET" });
/** The selected side of a toggle group, or the selected priority segment. */
const shown = (page, testId) => page.getByTestId(testId).locator('[aria-pressed="true"], [data-selected="true"]').textContent();

async function eventually(read, expected, what) {
  const deadline = Date.now() + 10000;
  let got;
  for (;;) {
    got = await read();
    if (JSON.stringify(got) === JSON.stringify(expected) || Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual(got, expected, what);
}

/** Scripts the answers, then opens the settings view afresh; returns the log length before it. */
async function freshSettings(page, answers = {}) {
  for (const [cmd, answer] of Object.entries({ ...PANEL_ANSWERS, ...answers })) await script(page, cmd, answer);
  await markToasts(page);
  const panel = panelOf(page);
  const back = panel.getByRole("button", { name: "Geri" });
  if ((await back.count()) > 0) await back.click();
  const mark = (await log(page)).length;
  await panel.getByRole("button", { name: "Lazer Ayarları" }).click();
  await panel.getByTestId("laser-settings").waitFor();
  return mark;
}

async function openLocked(page) {
  if ((await panelOf(page).count()) === 0) await openPanel(page);
  await panelOf(page).waitFor();
}

describe("laser settings panel", () => {
  let app;
  const consoleLines = [];
  before(async () => {
    app = await openDashboardApp();
    app.page.on("console", (m) => consoleLines.push(m.text()));
    await app.page.goto(app.url("/"));
    await script(app.page, "connect_serial", { hold: true });
    await gotoDashboard(app, "/dashboard", { ip: IP });
    await app.page.getByTestId("screen-view").waitFor();
  });
  after(async () => app?.close());

  describe("access code", () => {
    it("asks for the code in a masked, focused field; a wrong code shows Yanlış şifre and nothing else, and stays in the field", async () => {
      const { page } = app;
      await openLocked(page);
      const panel = panelOf(page);
      const input = page.getByTestId("access-code");
      await panel.getByText("Ayarlara erişmek için şifre girin").waitFor();
      assert.equal(await input.getAttribute("type"), "password");
      assert.equal(await input.evaluate((el) => document.activeElement === el), true);
      assert.equal(await panel.getByText("Laser Ayarları", { exact: true }).count(), 1);
      assert.equal(await panel.getByRole("button", { name: "Geri" }).count(), 0);

      const before = (await log(page)).length;
      await input.fill("1234");
      await input.press("Enter");
      await panel.getByText("Yanlış şifre").waitFor();
      assert.equal(await input.inputValue(), "1234");
      assert.equal(await panel.getAttribute("data-unlocked"), "false");
      assert.equal(await page.locator(".Toastify__toast").count(), 0);
      assert.deepEqual((await log(page)).slice(before).filter((c) => LASER.includes(c)), []);
      // Typing clears the mark.
      await input.pressSequentially("4");
      await panel.getByText("Yanlış şifre").waitFor({ state: "detached" });

      // The right code by the button.
      await input.fill(ACCESS_CODE);
      await panel.getByRole("button", { name: "Giriş" }).click();
      await panel.getByRole("button", { name: "Lazer Ayarları" }).waitFor();
      assert.equal(await panel.getByRole("button", { name: "Test" }).count(), 1);
      assert.equal(await panel.getAttribute("data-unlocked"), "true");
      assert.ok(!consoleLines.some((l) => l.includes(ACCESS_CODE)), "the code never reaches the console");
    });

    it("locks again and drops the typed text when the panel closes", async () => {
      const { page } = app;
      await openLocked(page);
      await panelOf(page).getByRole("button", { name: "Kapat" }).click();
      await panelOf(page).waitFor({ state: "detached" });
      await openPanel(page);
      await panelOf(page).waitFor();
      assert.equal(await panelOf(page).getAttribute("data-unlocked"), "false");
      await page.getByTestId("access-code").fill(ACCESS_CODE.slice(0, 2));
      await panelOf(page).getByRole("button", { name: "Kapat" }).click();
      await panelOf(page).waitFor({ state: "detached" });
      await openPanel(page);
      assert.equal(await page.getByTestId("access-code").inputValue(), "");
      await unlock(page);
    });

    it("ships no access code in the bundle, only its hash", async () => {
      const assets = path.join(distDir, "assets");
      const bare = new RegExp(`(?<![\\w.])${ACCESS_CODE}(?!\\w)`);
      for (const name of (await readdir(assets)).filter((n) => n.endsWith(".js"))) {
        assert.doesNotMatch(await readFile(path.join(assets, name), "utf8"), bare, name);
      }
    });
  });

  describe("settings view", () => {
    it("reads status and inside control together, then the rest one after the other, and shows them", async () => {
      const { page } = app;
      const mark = await freshSettings(page, {
        get_inside_control: { data: { ...INSIDE, pw: false } },
        get_alarm_record: { data: ["BoardTempOT", "PowerSupllyLow", "NoAlarmRecord"] },
        get_alarm_status: { data: { ...NO_ALARMS, seed_tec: true } },
      });
      const order = (await log(page)).slice(mark).filter((c) => LASER.includes(c)).slice(0, 7);
      assert.deepEqual(new Set(order.slice(0, 2)), new Set(["get_laser_status", "get_inside_control"]));
      assert.deepEqual(order.slice(2), ["get_laser_sn", "get_ext_config", "get_preferred_way", "get_alarm_record", "get_alarm_status"]);

      const panel = panelOf(page);
      assert.equal(await panel.getByRole("button", { name: "Geri" }).count(), 1);
      assert.equal(await page.getByTestId("laser-sn").textContent(), "JPT-M7-2026-0042");
      assert.equal(await page.getByTestId("laser-run-time").textContent(), "1h 5m");
      assert.equal(await page.getByTestId("device-run-time").textContent(), "25h 1m");
      assert.deepEqual(
        [await page.getByTestId("tile-PWR").innerText(), await page.getByTestId("tile-FRQ").innerText(), await page.getByTestId("tile-PLS").innerText()].map((t) => t.replace(/\s+/g, " ")),
        ["PWR 40%", "FRQ 30kHz", "PLS 100ns"],
      );
      const d = [];
      for (let i = 0; i < 8; i++) d.push(await page.getByTestId(`io-d${i}`).getAttribute("data-on"));
      assert.deepEqual(d, ["true", "false", "true", "false", "false", "false", "false", "true"]);
      assert.equal(await shown(page, "mode-MO"), "INT");
      assert.equal(await shown(page, "mode-PA"), "EXT");
      assert.equal(await shown(page, "onoff-Fan Oto Hız"), "ON");
      assert.equal(await shown(page, "onoff-Strength"), "OFF");
      assert.equal(await page.getByTestId("way-laser_red").getAttribute("data-selected"), "true");
      for (const [label, value] of [["Power", "40"], ["Frequency", "30"], ["Pulse Width", "100"], ["Red Power", "55"]]) {
        assert.equal(await field(page, label).inputValue(), value, label);
        assert.equal(await setButton(page, label).getAttribute("data-highlighted"), "false", label);
      }
      // Pulse Width under EXT takes no input.
      const pw = page.getByTestId("param-Pulse Width");
      assert.equal(await field(page, "Pulse Width").isDisabled(), true);
      assert.equal(await setButton(page, "Pulse Width").isDisabled(), true);
      assert.equal(await pw.getByRole("slider").isDisabled(), true);
      assert.equal(await setButton(page, "Pulse Width").evaluate((el) => getComputedStyle(el.parentElement).opacity), "0.35");
      assert.equal(await setButton(page, "Power").evaluate((el) => getComputedStyle(el.parentElement).opacity), "1");
      const sets = (await calls(page, "set_pulse_width")).length;
      await setButton(page, "Pulse Width").click({ force: true });
      assert.equal((await calls(page, "set_pulse_width")).length, sets);

      await page.getByTestId("alarm-active").getByText("Aktif alarm var!").waitFor();
      assert.match(await page.getByTestId("alarm-records").innerText(), /^Kart Sıcaklık Yüksek\s+Güç Kaynağı Düşük\s+No Alarm Record$/);
      assert.equal(await panel.getByRole("button", { name: "Sıfırla" }).count(), 1);
      await app.screenshot("laser-settings-panel.png");
    });

    it("keeps the switches and the fan locked while they cannot be read, reads them again with each status poll, and unlocks them once read", async () => {
      const { page } = app;
      const groups = ["mode-MO", "mode-PA", "mode-Power", "mode-Frequency", "mode-Pulse Width", "onoff-Fan Oto Hız"];
      const disabled = async () => {
        const out = {};
        for (const group of groups) {
          const buttons = await page.getByTestId(group).getByRole("button").all();
          out[group] = (await Promise.all(buttons.map((b) => b.isDisabled()))).every(Boolean);
        }
        return out;
      };
      const all = (value) => Object.fromEntries(groups.map((g) => [g, value]));
      const mark = await freshSettings(page, {
        get_inside_control: { error: "Response timeout." },
        get_ext_config: { error: "Response timeout." },
      });
      assert.deepEqual(await disabled(), all(true));
      assert.equal(await page.getByTestId("onoff-Strength").count(), 0);
      const before = (await log(page)).length;
      await page.getByTestId("mode-MO").getByRole("button", { name: "EXT" }).click({ force: true });
      await page.getByTestId("onoff-Fan Oto Hız").getByRole("button", { name: "ON" }).click({ force: true });
      assert.deepEqual((await log(page)).slice(before).filter((c) => c.startsWith("set_")), []);
      assert.equal(await page.locator(".Toastify__toast").count(), 0);

      // Each status poll reads them again while they fail, and they stay locked.
      const reads = async () => (await log(page)).slice(mark).filter((c) => ["get_laser_status", "get_inside_control", "get_ext_config"].includes(c));
      await eventually(async () => (await reads()).filter((c) => c === "get_inside_control").length >= 3, true, "read again");
      const seq = await reads();
      const first = seq.indexOf("get_laser_status", 2);
      assert.deepEqual(seq.slice(first, first + 6), ["get_laser_status", "get_inside_control", "get_ext_config", "get_laser_status", "get_inside_control", "get_ext_config"]);
      assert.deepEqual(await disabled(), all(true));

      // A read that succeeds unlocks them and shows what the laser source holds.
      await script(page, "get_inside_control", { data: { ...INSIDE, mo: false } });
      await script(page, "get_ext_config", { data: { fan_speed_control: true, strengthen_model: true } });
      await eventually(disabled, all(false), "unlocked");
      await page.getByTestId("onoff-Strength").waitFor();
      assert.equal(await shown(page, "mode-MO"), "EXT");
      assert.equal(await shown(page, "onoff-Strength"), "ON");
      assert.equal(await field(page, "Pulse Width").isDisabled(), false);
      await page.getByTestId("mode-PA").getByRole("button", { name: "INT" }).click();
      await eventually(async () => (await calls(page, "set_inside_control")).at(-1)?.args, { ...INSIDE, mo: false, pa: true }, "sent with what was read");

      // Read once, they are not read again.
      const settled = (await reads()).length;
      await eventually(async () => (await reads()).slice(settled).filter((c) => c === "get_laser_status").length >= 2, true, "two more polls");
      assert.deepEqual((await reads()).slice(settled).filter((c) => c !== "get_laser_status"), []);
    });

    const rows = [
      { label: "Power", cmd: "set_power_percent", value: 55, live: 40 },
      { label: "Frequency", cmd: "set_frequence", value: 4000, live: 30 },
      { label: "Pulse Width", cmd: "set_pulse_width", value: 250, live: 100 },
      { label: "Red Power", cmd: "set_red_power", value: 80, live: 55 },
    ];
    for (const row of rows) {
      it(`SET of ${row.label} sends the setpoint: a success toast, or the error text with the entry kept`, async () => {
        const { page } = app;
        await freshSettings(page);
        await typeInto(page, row.label, String(row.value));
        assert.equal(await setButton(page, row.label).getAttribute("data-highlighted"), "true");
        await setButton(page, row.label).click();
        await toastOf(page, "success", `${row.label} ayarlandı`).waitFor();
        assert.deepEqual((await calls(page, row.cmd)).at(-1).args, { value: row.value });
        assert.equal(await field(page, row.label).inputValue(), String(row.value));

        const error = `${row.label}: Response timeout.`;
        await script(page, row.cmd, { error });
        await markToasts(page);
        await typeInto(page, row.label, String(row.value - 1));
        await setButton(page, row.label).click();
        await toastOf(page, "error", error).waitFor();
        assert.deepEqual((await calls(page, row.cmd)).at(-1).args, { value: row.value - 1 });
        assert.equal(await field(page, row.label).inputValue(), String(row.value - 1), "the refused entry stays");
        assert.equal(await setButton(page, row.label).getAttribute("data-highlighted"), "true");
      });
    }

    // Typed key by key (or pasted whole), then SET: what is sent is what the
    // field showed. A refused entry is marked and offers no SET; leaving the
    // field puts the setpoint back, which is what SET then sends.
    const entries = [
      { label: "Power", cmd: "set_power_percent", entry: "150", sent: null },
      { label: "Power", cmd: "set_power_percent", entry: "75", sent: 75 },
      { label: "Power", cmd: "set_power_percent", entry: "0", sent: 0 },
      { label: "Frequency", cmd: "set_frequence", entry: "4001", sent: null },
      { label: "Frequency", cmd: "set_frequence", entry: "0", sent: null },
      { label: "Frequency", cmd: "set_frequence", entry: "4000", sent: 4000 },
      { label: "Frequency", cmd: "set_frequence", entry: "25x", sent: null },
      { label: "Pulse Width", cmd: "set_pulse_width", entry: "501", sent: null },
      { label: "Pulse Width", cmd: "set_pulse_width", entry: "abc", sent: null },
      { label: "Red Power", cmd: "set_red_power", entry: "80", paste: true, sent: 80 },
      { label: "Red Power", cmd: "set_red_power", entry: "150", paste: true, sent: null },
    ];
    it("applies an entry typed key by key whole, never a part of it, and refuses one outside the row's range visibly", async () => {
      const { page } = app;
      await freshSettings(page);
      for (const e of entries) {
        const what = `${e.label} ${e.paste ? "pasted" : "typed"} ${e.entry}`;
        const before = await field(page, e.label).inputValue();
        await typeInto(page, e.label, e.entry, e.paste);
        assert.equal(await field(page, e.label).inputValue(), e.entry, what);
        const refused = e.sent === null;
        assert.equal(await field(page, e.label).getAttribute("aria-invalid"), String(refused), `${what}: marked`);
        assert.equal(await setButton(page, e.label).isDisabled(), refused, `${what}: SET offered`);
        if (refused) {
          await page.keyboard.press("Tab");
          assert.equal(await field(page, e.label).inputValue(), before, `${what}: the setpoint again on leaving`);
          assert.equal(await field(page, e.label).getAttribute("aria-invalid"), "false");
        }
        const slider = await page.getByTestId(`param-${e.label}`).getByRole("slider").getAttribute("aria-valuenow");
        const showing = await field(page, e.label).inputValue();
        assert.equal(slider, showing, `${what}: the slider shows the setpoint too`);
        await markToasts(page);
        await setButton(page, e.label).click();
        await toastOf(page, "success", `${e.label} ayarlandı`).waitFor();
        assert.deepEqual((await calls(page, e.cmd)).at(-1).args, { value: Number(showing) }, `${what}: sent as shown`);
        if (!refused) assert.equal(Number(showing), e.sent, what);
      }
      // A slider move sets it too.
      await page.getByTestId("param-Frequency").getByRole("slider").press("ArrowRight");
      await eventually(() => field(page, "Frequency").inputValue(), "4000", "the slider stops at the top");
      await page.getByTestId("param-Frequency").getByRole("slider").press("ArrowLeft");
      await eventually(() => field(page, "Frequency").inputValue(), "3999", "the field follows the slider");
      await markToasts(page);
      await setButton(page, "Frequency").click();
      await toastOf(page, "success", "Frequency ayarlandı").waitFor();
      assert.deepEqual((await calls(page, "set_frequence")).at(-1).args, { value: 3999 });
    });

    // Each choice: where it shows, what is clicked, what is sent.
    const choices = [
      { name: "MO", group: "mode-MO", click: "EXT", cmd: "set_inside_control", args: { ...INSIDE, mo: false } },
      { name: "PA", group: "mode-PA", click: "INT", cmd: "set_inside_control", args: { ...INSIDE, pa: true } },
      { name: "Power", group: "mode-Power", click: "EXT", cmd: "set_inside_control", args: { ...INSIDE, power: false } },
      { name: "Frequency", group: "mode-Frequency", click: "EXT", cmd: "set_inside_control", args: { ...INSIDE, freq: false } },
      { name: "Pulse Width", group: "mode-Pulse Width", click: "EXT", cmd: "set_inside_control", args: { ...INSIDE, pw: false } },
      { name: "Fan Oto Hız", group: "onoff-Fan Oto Hız", click: "OFF", cmd: "set_ext_config", args: { fanSpeedControl: false, strengthenModel: false } },
      { name: "Strength", group: "onoff-Strength", click: "ON", cmd: "set_ext_config", args: { fanSpeedControl: true, strengthenModel: true } },
      { name: "priority Red", group: "priority", click: "Red", cmd: "set_preferred_way", args: { value: "red" } },
      { name: "priority Laser", group: "priority", click: "Laser", cmd: "set_preferred_way", args: { value: "laser" } },
    ];
    it("shows each switch, fan, strength and priority choice at once and sends it; a failure shows its text and puts the choice back", async () => {
      const { page } = app;
      // The side already chosen sends nothing.
      await freshSettings(page);
      const sent = (await log(page)).filter((c) => c.startsWith("set_")).length;
      await page.getByTestId("mode-MO").getByRole("button", { name: "INT" }).click();
      await page.getByTestId("priority").getByRole("button", { name: "Laser+Red" }).click();
      await new Promise((r) => setTimeout(r, 200));
      assert.equal((await log(page)).filter((c) => c.startsWith("set_")).length, sent);
      for (const c of choices) {
        for (const outcome of ["ok", "error"]) {
          await freshSettings(page);
          const before = await shown(page, c.group);
          await script(page, c.cmd, { hold: true });
          await page.getByTestId(c.group).getByRole("button", { name: c.click, exact: true }).click();
          assert.equal(await shown(page, c.group), c.click, `${c.name} shown at once`);
          await eventually(async () => (await calls(page, c.cmd)).at(-1)?.args, c.args, `${c.name} sent`);
          const error = `${c.name} reddedildi: Connection closed.`;
          assert.equal(await release(page, c.cmd, outcome === "ok" ? { data: null } : { error }), true);
          if (outcome === "ok") {
            await new Promise((r) => setTimeout(r, 200));
            assert.equal(await shown(page, c.group), c.click, `${c.name} kept`);
          } else {
            await toastOf(page, "error", error).waitFor();
            await eventually(() => shown(page, c.group), before, `${c.name} put back`);
          }
        }
      }
    });

    it("Varsayılan sets all five switches EXT, red power 100 and priority Laser, then reads back what the laser source holds", async () => {
      const { page } = app;
      await freshSettings(page);
      await script(page, "get_inside_control", { data: ALL_EXT });
      await script(page, "get_laser_status", { data: { ...STATUS, red_power: 100 } });
      await script(page, "get_preferred_way", { data: "laser" });
      const mark = (await log(page)).length;
      await panelOf(page).getByRole("button", { name: "Varsayılan" }).click();
      await toastOf(page, "success", "Varsayılan ayarlar uygulandı").waitFor();
      const sets = (await log(page)).slice(mark).filter((c) => c.startsWith("set_"));
      assert.deepEqual(sets, ["set_inside_control", "set_red_power", "set_preferred_way"]);
      assert.deepEqual((await calls(page, "set_inside_control")).at(-1).args, ALL_EXT);
      assert.deepEqual((await calls(page, "set_red_power")).at(-1).args, { value: 100 });
      assert.deepEqual((await calls(page, "set_preferred_way")).at(-1).args, { value: "laser" });
      for (const group of ["mode-MO", "mode-PA", "mode-Power", "mode-Frequency", "mode-Pulse Width"]) assert.equal(await shown(page, group), "EXT", group);
      assert.equal(await field(page, "Red Power").inputValue(), "100");
      assert.equal(await shown(page, "priority"), "Laser");
    });

    it("Varsayılan with one failed call shows that error and no success, and shows what the laser source reports", async () => {
      const { page } = app;
      await freshSettings(page);
      await script(page, "set_red_power", { error: "RedPower hatası: Response timeout." });
      await script(page, "get_inside_control", { data: ALL_EXT });
      await script(page, "get_laser_status", { data: { ...STATUS, red_power: 57 } });
      await script(page, "get_preferred_way", { data: "laser" });
      const mark = (await log(page)).length;
      await panelOf(page).getByRole("button", { name: "Varsayılan" }).click();
      await toastOf(page, "error", "RedPower hatası: Response timeout.").waitFor();
      assert.equal(await toastOf(page, "success", "Varsayılan ayarlar uygulandı").count(), 0);
      const after = (await log(page)).slice(mark);
      assert.deepEqual(after.filter((c) => c.startsWith("set_")), ["set_inside_control", "set_red_power", "set_preferred_way"]);
      await eventually(() => field(page, "Red Power").inputValue(), "57", "red setpoint as read back");
      assert.ok(after.includes("get_inside_control") && after.includes("get_preferred_way"));
      assert.equal(await shown(page, "mode-MO"), "EXT");
      assert.equal(await shown(page, "priority"), "Laser");
    });

    it("clears the alarm record with Sıfırla: the lists are read again; a failure shows its text and keeps them", async () => {
      const { page } = app;
      await freshSettings(page, {
        get_alarm_record: { data: ["SeedTEC", "OpticalTempLT"] },
        get_alarm_status: { data: { ...NO_ALARMS, board_temp_ot: true } },
        clear_alarm: { error: "Server message got: busy" },
      });
      const panel = panelOf(page);
      await panel.getByRole("button", { name: "Sıfırla" }).click();
      await toastOf(page, "error", "Server message got: busy").waitFor();
      assert.match(await page.getByTestId("alarm-records").innerText(), /^Seed TEC\s+Optik Sıcaklık Düşük$/);

      await script(page, "clear_alarm", { data: null });
      await markToasts(page);
      await script(page, "get_alarm_record", { data: [] });
      await script(page, "get_alarm_status", { data: NO_ALARMS });
      await panel.getByRole("button", { name: "Sıfırla" }).click();
      await toastOf(page, "success", "Alarm kaydı sıfırlandı").waitFor();
      await panel.getByText("Alarm kaydı yok").waitFor();
      assert.equal(await page.getByTestId("alarm-active").count(), 0);
      assert.equal(await panel.getByRole("button", { name: "Sıfırla" }).count(), 0);

      // An active alarm alone offers Sıfırla.
      await freshSettings(page, { get_alarm_status: { data: { ...NO_ALARMS, seed_pulse_lose: true } } });
      assert.equal(await panel.getByRole("button", { name: "Sıfırla" }).count(), 1);
    });
  });

  describe("alarm test view", () => {
    it("finds records, deletes them and then shows the empty record", async () => {
      const { page } = app;
      for (const [cmd, answer] of Object.entries(PANEL_ANSWERS)) await script(page, cmd, answer);
      await markToasts(page);
      const panel = panelOf(page);
      const back = panel.getByRole("button", { name: "Geri" });
      if ((await back.count()) > 0) await back.click();
      await script(page, "get_alarm_record", [{ hold: true }, { data: [] }]);
      await panel.getByRole("button", { name: "Test" }).click();
      await panel.getByText("Alarm kaydı kontrol ediliyor...").waitFor();
      assert.equal(await panel.getByText("Alarm Testi", { exact: true }).count(), 1);
      await release(page, "get_alarm_record", { data: ["SeedTEC", "PowerSupllyLow"] });
      const found = page.getByTestId("alarm-test-found");
      await found.waitFor();
      assert.match(await found.innerText(), /2 alarm kaydı bulundu\s+Seed TEC\s+Güç Kaynağı Düşük\s+Cihazda alarm kaydı mevcut\. Temizlemek ister misiniz\?/);
      const wipe = found.getByRole("button", { name: "Alarm Kayıtlarını Sil" });
      assert.deepEqual(await wipe.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]), ["rgb(245, 158, 11)", "rgb(0, 0, 0)"]);

      await script(page, "clear_alarm", { hold: true });
      await markToasts(page);
      await wipe.click();
      const busy = found.getByRole("button").first();
      await found.getByRole("progressbar").waitFor();
      assert.equal(await busy.isDisabled(), true);
      await release(page, "clear_alarm", { data: null });
      await toastOf(page, "success", "Alarm kaydı silindi").waitFor();
      const clear = page.getByTestId("alarm-test-clear");
      await clear.waitFor();
      assert.match(await clear.innerText(), /Alarm kaydı yok\s+Test başarılı — cihazda kayıtlı alarm bulunamadı\.\s+Tekrar Kontrol Et/);
    });

    it("keeps the records when deleting fails, and checks again on request", async () => {
      const { page } = app;
      const panel = panelOf(page);
      await script(page, "get_alarm_record", { data: ["BoardTempLT"] });
      await panel.getByRole("button", { name: "Tekrar Kontrol Et" }).click();
      const found = page.getByTestId("alarm-test-found");
      await found.getByText("1 alarm kaydı bulundu").waitFor();
      await script(page, "clear_alarm", { error: "Laser serial bağlantısı yok" });
      await markToasts(page);
      await found.getByRole("button", { name: "Alarm Kayıtlarını Sil" }).click();
      await toastOf(page, "error", "Laser serial bağlantısı yok").waitFor();
      assert.match(await found.innerText(), /Kart Sıcaklık Düşük/);
      assert.equal(await toastOf(page, "success", "Alarm kaydı silindi").count(), 0);
    });

    it("shows a failed record read as an error toast, keeps the checking text and offers a new check", async () => {
      const { page } = app;
      const panel = panelOf(page);
      await panel.getByRole("button", { name: "Geri" }).click();
      await script(page, "get_alarm_record", [{ error: "Response timeout." }, { data: [] }]);
      await markToasts(page);
      await panel.getByRole("button", { name: "Test" }).click();
      await toastOf(page, "error", "Response timeout.").waitFor();
      await panel.getByText("Alarm kaydı kontrol ediliyor...").waitFor();
      await panel.getByRole("button", { name: "Tekrar Kontrol Et" }).click();
      await page.getByTestId("alarm-test-clear").waitFor();
    });
  });
});
