import { createTheme, responsiveFontSizes, type Theme, type ThemeOptions } from "@mui/material/styles";
import { trTR } from "@mui/material/locale";
import { resolveThemeName, ThemeName, type UiSettings } from "@/lib/ui-settings";
import { componentOverrides, typographyVariants } from "./component-overrides";
import { luxPalette, tenebrisPalette, type CustomColors } from "./palettes";
import { solidGlass } from "./solid-glass";
import { themeConfig } from "./theme-config";

type PlainRecord = Record<string, unknown>;

function isPlainRecord(value: unknown): value is PlainRecord {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * Merges `over` into `under`: plain records key by key, anything else (lists,
 * functions, texts) replaced; `over` wins. Neither input is changed.
 */
export function deepMerge<T>(under: T, over: unknown): T {
  if (!isPlainRecord(under) || !isPlainRecord(over)) return (over === undefined ? under : over) as T;
  const out: PlainRecord = { ...under };
  for (const [key, value] of Object.entries(over)) {
    out[key] = key in out ? deepMerge(out[key], value) : value;
  }
  return out as T;
}

const paletteSlots = ["primary", "secondary", "success", "error", "warning", "info"] as const;

/**
 * The kit theme for the given settings; `blur` false where the window draws
 * no backdrop filter (its dialogs and cards are then opaque).
 */
export function buildTheme(settings: UiSettings, blur = true): Theme {
  const name = resolveThemeName(settings.themeName);
  const base = themeConfig(name);
  const chosen = name === ThemeName.TENEBRIS ? tenebrisPalette : luxPalette;
  const palette = blur ? chosen : { ...chosen, customColors: solidGlass(chosen.customColors as CustomColors) };

  const core: ThemeOptions = deepMerge(
    {
      palette: { ...palette },
      spacing: (factor: number) => `${factor * 0.25}rem`,
      mixins: { toolbar: { minHeight: 96 } },
    },
    base,
  );

  const slot = settings.themeColor;
  if (slot !== "primary" && (paletteSlots as readonly unknown[]).includes(slot)) {
    const colours = palette[slot as (typeof paletteSlots)[number]];
    if (colours) core.palette = { ...core.palette, primary: { ...(colours as object) } };
  }

  const first = createTheme(core, trTR);
  const components = deepMerge(componentOverrides(first, settings), base.components);
  const typography = deepMerge(typographyVariants(first), base.typography);
  const second = createTheme({ ...core, components, typography }, trTR);
  return responsiveFontSizes(second, { breakpoints: ["sm", "md", "lg"], factor: 2 });
}
