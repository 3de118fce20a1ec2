import { describe, expect, it, vi } from "vitest";
import { initialSettings, loadSettings, SETTINGS_KEY, storeSettings, ThemeName, type UiSettings } from "./ui-settings";

describe("loadSettings", () => {
  it("gives the initial settings when nothing is stored, and writes nothing", () => {
    expect(loadSettings()).toEqual(initialSettings);
    expect(window.localStorage.getItem(SETTINGS_KEY)).toBeNull();
  });

  it("lays a stored record over the defaults and resets the six layout fields", () => {
    window.localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ themeName: "TENEBRIS", layout: "horizontal", appBar: "hidden", extra: { a: 1 } }),
    );
    const s = loadSettings();
    expect(s.themeName).toBe(ThemeName.TENEBRIS);
    expect(s.extra).toEqual({ a: 1 });
    expect(s.layout).toBe("dashboard");
    expect(s.appBar).toBe("fixed");
    // An older record without the other fields still has every one of them.
    expect(s.appBarHeight).toEqual({ dashboard: 72, deviceSelection: 56 });
    expect(s.versionNo).toBe("v3.0.0");
    expect(s.disableRipple).toBeUndefined();
  });

  it.each([
    ["invalid JSON", "{not json"],
    ["a number", "5"],
    ["null", "null"],
    ["a list", "[1,2]"],
    ["a text", '"TENEBRIS"'],
  ])("falls back to the defaults for %s and leaves the stored text alone", (_what, text) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    window.localStorage.setItem(SETTINGS_KEY, text);
    expect(loadSettings()).toEqual(initialSettings);
    expect(window.localStorage.getItem(SETTINGS_KEY)).toBe(text);
    expect(error).toHaveBeenCalled();
  });
});

describe("storeSettings", () => {
  it("writes the record without the layout fields, in field order", () => {
    storeSettings({ ...initialSettings, themeName: ThemeName.TENEBRIS });
    const text = window.localStorage.getItem(SETTINGS_KEY)!;
    expect(Object.keys(JSON.parse(text))).toEqual([
      "versionNo",
      "themeName",
      "themeColor",
      "mode",
      "skin",
      "direction",
      "appBarHeight",
      "contentWidth",
    ]);
    expect(JSON.parse(text).themeName).toBe("TENEBRIS");
  });

  it("keeps unknown stored keys across a load and a save", () => {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ themeName: "LUX", futureKey: "kept" }));
    const loaded = loadSettings();
    storeSettings({ ...loaded, themeName: ThemeName.TENEBRIS } as UiSettings);
    expect(JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({ futureKey: "kept", themeName: "TENEBRIS" });
  });
});
