// Helpers shared by the dashboard and laser suites.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openApp, screenCommands } from "./support/browser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// The built-in default of the settings panel's access code; a build with
// another code runs these suites with QVL_TEST_ACCESS_CODE set to it.
export const ACCESS_CODE = process.env.QVL_TEST_ACCESS_CODE || "4862";

export const DEVICE = { device_name: "127.0.0.7", width: 1280, height: 800, codec: "h264" };

export const STATUS = {
  pump: true,
  power: 40,
  frequence: 30,
  pulse_width: 100,
  mo: true,
  pa: false,
  red: true,
  red_power: 55,
  optical_temp: 40.1,
  tec_temp: 25.04,
  laser_times: 65,
  red_times: 1501,
  d0: true,
  d1: false,
  d2: true,
  d3: false,
  d4: false,
  d5: false,
  d6: false,
  d7: true,
};

export const NO_ALARMS = {
  optical_temp_ot: false,
  board_temp_ot: false,
  pre_current_low: false,
  seed_tec: false,
  seed_pulse_lose: false,
  power_supply_low: false,
  optical_temp_lt: false,
  board_temp_lt: false,
};

export const INSIDE = { mo: true, pa: false, power: true, freq: true, pw: true };

/** What the laser source answers the settings panel unless a test says otherwise. */
export const PANEL_ANSWERS = {
  get_laser_status: { data: STATUS },
  get_inside_control: { data: INSIDE },
  get_laser_sn: { data: "JPT-M7-2026-0042" },
  get_ext_config: { data: { fan_speed_control: true, strengthen_model: false } },
  get_preferred_way: { data: "laser_red" },
  get_alarm_record: { data: [] },
  get_alarm_status: { data: NO_ALARMS },
  set_inside_control: { data: null },
  set_ext_config: { data: null },
  set_preferred_way: { data: null },
  set_power_percent: { data: null },
  set_frequence: { data: null },
  set_pulse_width: { data: null },
  set_red_power: { data: null },
  clear_alarm: { data: null },
};


/** The app with the fake host, the fake decoder and scripted answers. */
export async function openDashboardApp(commands = {}) {
  const app = await openApp({
    commands: {
      ...screenCommands("tosk", { data: DEVICE }),
      ...screenCommands("remote", { data: DEVICE }),
      "shell:window|set_size": { data: null },
      connect_serial: { data: null },
      get_laser_status: { data: STATUS },
      get_alarm_status: { data: NO_ALARMS },
      ...commands,
    },
  });
  await app.page.context().addInitScript({ path: path.join(here, "screen-fake-decoder.js") });
  return app;
}

/**
 * Opens a dashboard route with the route state the device selection page
 * sets; loads the app first only when it is not loaded yet, so that answers
 * scripted before stay in force.
 */
export async function gotoDashboard(app, route, state) {
  const { page } = app;
  if (!page.url().startsWith(app.url(""))) await page.goto(app.url("/"));
  await page.evaluate(
    ([r, s]) => {
      window.history.pushState({ usr: s, key: "e2e", idx: 1 }, "", r);
      window.dispatchEvent(new PopStateEvent("popstate", { state: window.history.state }));
    },
    [route, state],
  );
}

/** Installs the page clock, paused: time moves only through runFor. */
export async function pausedClock(app) {
  await app.page.clock.install({ time: 0 });
  await app.page.goto(app.url("/"));
  await app.page.clock.pauseAt(600000);
}

/**
 * Moves the paused clock on in steps, so that the page's own tasks (React
 * renders and effects run outside the clock) get their turn between them.
 */
export async function advance(page, ms, step = 50) {
  for (let left = ms; left > 0; left -= step) await page.clock.runFor(Math.min(step, left));
}

export const script = (page, cmd, answers) => page.evaluate(([c, a]) => window.__QVL_MOCK__.set(c, a), [cmd, answers]);
export const calls = (page, cmd) => page.evaluate((c) => window.__QVL_MOCK__.invocations(c), cmd);
export const release = (page, cmd, answer) => page.evaluate(([c, a]) => window.__QVL_MOCK__.release(c, a), [cmd, answer]);
export const sendEvent = (page, event, payload) => page.evaluate(([e, p]) => window.__QVL_MOCK__.event(e, p), [event, payload]);
export const sizes = async (page) => (await calls(page, "shell:window|set_size")).map((c) => [c.args.width, c.args.height]);

/** Five clicks on the app bar's logo. */
export async function openPanel(page) {
  const logo = page.getByTestId("app-bar-logo");
  for (let i = 0; i < 5; i++) await logo.click();
}

export async function unlock(page) {
  await page.getByTestId("access-code").fill(ACCESS_CODE);
  await page.getByRole("button", { name: "Giriş" }).click();
  await page.getByRole("button", { name: "Lazer Ayarları" }).waitFor();
}
