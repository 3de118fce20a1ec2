// Debian's Chromium driven by playwright-core, one fresh profile per run,
// with the fake host of the unit tests (src/testing/fake-host.js) installed
// before every page load.
import { mkdtemp, rm, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeHost } from "../../src/testing/fake-host.js";
import { serveDist } from "./server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, "../..");
export const distDir = process.env.QVL_WEB_DIST || path.join(webDir, "dist");
export const resultsDir = process.env.QVL_WEB_RESULTS || path.join(webDir, "test-results");
const executablePath = process.env.QVL_CHROMIUM || "/usr/bin/chromium";

/**
 * The suites of the test pages (/screen-check) need a build of mode
 * "test-pages" (CTest says which build it has); `skip` for node:test.
 */
export const needsTestPages = {
  skip: process.env.QVL_WEB_TEST_PAGES === "0" && "the front end was built without its test pages (QVL_WEB_TEST_PAGES=OFF)",
};

const flags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// What the start pages ask for before any test says otherwise.
const defaultCommands = {
  wifi_check: { data: null },
  wifi_permission_state: { data: "authorized" },
  get_wifi_ssids: { data: [] },
  get_devices: { data: {} },
  start: { data: null },
  "shell:opener|open_url": { data: null },
  "shell:dialog|save": { data: "/home/operator/vantrel-laser-devices.json" },
  "shell:dialog|open": { data: "/home/operator/vantrel-laser-devices.json" },
};

/**
 * Starts the server and the browser; `setup.commands` are the fake host's
 * answers (see fake-host.js), `contextOptions` go to the browser context
 * (e.g. deviceScaleFactor).
 */
export async function openApp(setup = {}, contextOptions = {}) {
  const server = await serveDist(distDir);
  const profile = await mkdtemp(path.join(tmpdir(), "qvl-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: flags,
    viewport: { width: 1072, height: 812 },
    ...contextOptions,
  });
  await context.addInitScript(installFakeHost, { ...setup, commands: { ...defaultCommands, ...setup.commands } });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on("pageerror", (err) => errors.push(err));
  return {
    page,
    errors,
    url: (p = "/") => `${server.url}${p}`,
    async screenshot(name) {
      await mkdir(resultsDir, { recursive: true });
      await page.screenshot({ path: path.join(resultsDir, name) });
    },
    async close() {
      await context.close();
      await server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** A device plug-in's commands, all answered at once; `connect` answers connect_device. */
export function screenCommands(plugin, connect) {
  const k = (c) => `plugin:${plugin}|${c}`;
  return {
    [k("connect_device")]: connect,
    [k("disconnect_device")]: { data: null },
    [k("inject_touch")]: { data: null },
    [k("inject_scroll")]: { data: null },
    [k("inject_keycode")]: { data: null },
    [k("inject_hid_keyboard")]: { data: null },
    [k("create_uhid_keyboard")]: { data: null },
  };
}

/** The commands the page invoked so far (optionally of one name): {id, cmd, args, at}. */
export async function invocations(page, cmd) {
  return page.evaluate((name) => window.__QVL_MOCK__.invocations(name || undefined), cmd);
}
