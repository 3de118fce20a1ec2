// Texts an operator must read, measured in both themes: each text's colour
// as painted against what is painted under it (contrast at least 4.5:1, and
// the colour its part names), and the glass of dialogs and cards where the
// window draws no backdrop blur.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { NO_ALARMS, gotoDashboard, openDashboardApp, script } from "./dashboard-support.mjs";
import { measureText } from "./support/contrast.mjs";

const IP = "127.0.0.7";
const RELEASE = { "shell:updater|check": { data: { handle: 1, version: "3.0.1", notes: "", date: null } } };
// The colours the texts' parts name, per theme.
const NAMED = {
  LUX: { u: [46, 64, 83], error: [178, 53, 56], dialog: "rgb(248, 249, 250)", card: "rgb(255, 255, 255)" },
  TENEBRIS: { u: [249, 249, 249], error: [255, 111, 115], dialog: "rgb(40, 41, 42)", card: "rgb(42, 42, 42)" },
};
const ERROR_MAIN = [255, 76, 81];
const SCREEN = [13, 13, 26];

async function inTheme(app, themeName) {
  const { page } = app;
  await page.goto(app.url("/"));
  await page.evaluate((name) => localStorage.setItem("settings", JSON.stringify({ themeName: name })), themeName);
  await page.reload();
}

/** Measures once the element and its ancestors are done fading in. */
async function measure(locator) {
  await locator.evaluate(
    (el) =>
      new Promise((resolve) => {
        const settled = () => {
          for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).opacity !== "1" && e.getAnimations().length > 0) return false;
          return true;
        };
        const wait = () => (settled() ? resolve() : requestAnimationFrame(wait));
        wait();
      }),
  );
  return locator.evaluate(measureText);
}

function readable(m, what) {
  assert.ok(m.ratio >= 4.5, `${what}: ${m.ratio.toFixed(2)}:1, ${JSON.stringify(m.text)} on ${JSON.stringify(m.background)}`);
}

for (const theme of ["LUX", "TENEBRIS"]) {
  describe(`readable texts in ${theme}`, () => {
    let app;
    before(async () => {
      app = await openDashboardApp(RELEASE);
      await inTheme(app, theme);
    });
    after(async () => app?.close());

    it("Güncelle: its own text on the fill U", async () => {
      const button = app.page.getByRole("dialog").getByRole("button", { name: "Güncelle" });
      await button.waitFor();
      const m = await measure(button);
      assert.deepEqual(m.background, NAMED[theme].u, "filled with U");
      readable(m, "Güncelle");
      await app.page.getByRole("dialog").getByRole("button", { name: "Daha Sonra" }).click();
    });

    it("the first-frame overlay: white at 70 % on the screen colour", async () => {
      const { page } = app;
      await script(page, "get_alarm_status", { data: { ...NO_ALARMS, seed_tec: true } });
      await gotoDashboard(app, "/dashboard", { ip: IP });
      const text = page.getByTestId("first-frame-overlay").getByText("Lütfen Bekleyiniz. Cihaza bağlanılıyor...");
      await text.waitFor();
      const m = await measure(text);
      assert.equal(m.own, "rgba(255, 255, 255, 0.7)");
      assert.deepEqual(m.background, SCREEN);
      readable(m, "overlay");
    });

    it("the alarm badge: its texts on the error colour", async () => {
      const badge = app.page.getByTestId("alarm-badge");
      await badge.waitFor();
      for (const text of ["ALARM", "1 aktif"]) {
        const m = await measure(badge.getByText(text, { exact: true }));
        assert.deepEqual(m.background, ERROR_MAIN, `${text} on the error colour`);
        readable(m, text);
      }
    });

    it("the offline tag: the error colour, undimmed, on the app bar", async () => {
      const { page } = app;
      await script(page, "connect_serial", { hold: true });
      await script(page, "get_laser_status", { error: "StatusPackage hatası: Response timeout." });
      const tag = page.getByTestId("laser-offline");
      await tag.waitFor();
      // The readings beside it dim; their transition is 0.3 s.
      await page.waitForTimeout(400);
      for (const text of ["LAZER", "BAĞLANTI YOK"]) {
        const m = await measure(tag.getByText(text, { exact: true }));
        assert.deepEqual(m.text, NAMED[theme].error, `${text} in the error colour`);
        readable(m, text);
      }
      assert.equal(await page.getByTestId("laser-readings").evaluate((el) => getComputedStyle(el).opacity), "0.45");
      assert.deepEqual(app.errors, []);
    });
  });
}

// The machine is unreachable: the lost-link dialog opens over the page's
// state card, which says why.
async function lostOverCard(app) {
  const { page } = app;
  await script(page, "plugin:tosk|connect_device", { error: "Connection refused (os error 111)" });
  await gotoDashboard(app, "/dashboard", { ip: IP });
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Bağlantı Kesildi").waitFor();
  await page.getByTestId("screen-state-card").getByText("Connection refused (os error 111)").waitFor({ state: "attached" });
  return dialog.locator(".MuiPaper-root").first();
}

const surface = (locator) =>
  locator.evaluate((el) => {
    const s = getComputedStyle(el);
    return { background: s.backgroundColor, blur: s.backdropFilter };
  });

for (const theme of ["LUX", "TENEBRIS"]) {
  describe(`glass in ${theme}`, () => {
    it("where the window draws no blur, the lost-link dialog and the start pages' cards are opaque in their glass colour", async () => {
      const app = await openDashboardApp();
      try {
        // As the shell marks the page when it paints without compositing.
        // (Chromium runs this before the root element exists; WebKit's start scripts after.)
        await app.page.context().addInitScript(() => {
          const mark = () => (document.documentElement.dataset.rendering = "software");
          if (document.documentElement) mark();
          else
            new MutationObserver((_, o) => {
              if (!document.documentElement) return;
              mark();
              o.disconnect();
            }).observe(document, { childList: true });
        });
        await inTheme(app, theme);
        const paper = await lostOverCard(app);
        assert.deepEqual(await surface(paper), { background: NAMED[theme].dialog, blur: "none" });
        await app.screenshot(`lost-link-solid-${theme}.png`);

        await app.page.goto(app.url("/select-device"));
        const card = app.page.locator(".MuiCard-root").first();
        await card.waitFor();
        assert.deepEqual(await surface(card), { background: NAMED[theme].card, blur: "none" });
        assert.deepEqual(app.errors, []);
      } finally {
        await app.close();
      }
    });

    it("where it draws blur, the dialog stays translucent glass", async () => {
      const app = await openDashboardApp();
      try {
        await inTheme(app, theme);
        const paper = await lostOverCard(app);
        const { background, blur } = await surface(paper);
        assert.match(background, /^rgba\(255, 255, 255, 0\.(45|07)\)$/);
        assert.equal(blur, "blur(13px)");
      } finally {
        await app.close();
      }
    });
  });
}
