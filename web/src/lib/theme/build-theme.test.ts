import { describe, expect, it } from "vitest";
import { initialSettings, type UiSettings } from "@/lib/ui-settings";
import { buildTheme } from "./build-theme";
import { luxCustomColors, tenebrisCustomColors } from "./palettes";

const withTheme = (over: Partial<UiSettings>): UiSettings => ({ ...initialSettings, ...over });

describe("buildTheme", () => {
  it("builds TENEBRIS in dark mode with its palette and custom colours", () => {
    const t = buildTheme(withTheme({ themeName: "TENEBRIS" }));
    expect(t.palette.mode).toBe("dark");
    expect(t.palette.background).toMatchObject({ paper: "#242424", default: "#1a1a1a" });
    expect(t.palette.secondary.main).toBe("#8A8D93");
    expect(t.palette.customColors).toEqual(tenebrisCustomColors);
    expect(t.shadows[3]).toBe("0px 4px 8px -4px rgba(19, 17, 32, 0.42)");
  });

  it.each(["LUX", "tenebris", "", undefined])("treats the theme name %s as LUX", (name) => {
    const t = buildTheme(withTheme({ themeName: name as UiSettings["themeName"] }));
    expect(t.palette.mode).toBe("light");
    expect(t.palette.customColors).toEqual(luxCustomColors);
    expect(t.palette.text.primary).toBe("rgba(46, 64, 83, 0.87)");
    expect(t.shadows[1]).toContain("rgba(58, 53, 65, 0.2)");
  });

  it.each([
    ["success", "#56CA00"],
    ["primary", "#009FE3"],
    ["no-such-slot", "#009FE3"],
  ])("themeColor %s gives primary %s", (slot, main) => {
    expect(buildTheme(withTheme({ themeColor: slot })).palette.primary.main).toBe(main);
  });

  it("uses the fixed font, spacing, radius, breakpoints and Turkish kit texts", () => {
    const t = buildTheme(initialSettings);
    expect(t.typography.fontFamily).toMatch(/^"IBM Plex Sans"/);
    expect(t.spacing(5)).toBe("1.25rem");
    expect(t.shape.borderRadius).toBe(8);
    expect(t.breakpoints.values).toEqual({ xs: 0, sm: 768, md: 992, lg: 1200, xl: 1920 });
    expect(t.mixins.toolbar).toMatchObject({ minHeight: 96 });
    expect(t.components?.MuiButton?.defaultProps).toMatchObject({ disableElevation: true, disableRipple: false });
    expect(t.components?.MuiAlert?.defaultProps).toMatchObject({ closeText: "Kapat" });
  });
});
