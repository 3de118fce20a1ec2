// The UI settings record and its storage under the local-storage key "settings".

export const ThemeName = {
  LUX: "LUX",
  TENEBRIS: "TENEBRIS",
} as const;
export type ThemeName = (typeof ThemeName)[keyof typeof ThemeName];

/** A stored or given name other than the two themes counts as LUX. */
export function resolveThemeName(name: unknown): ThemeName {
  return name === ThemeName.TENEBRIS ? ThemeName.TENEBRIS : ThemeName.LUX;
}

export type PaletteSlotName = "primary" | "secondary" | "success" | "error" | "warning" | "info" | (string & {});

export interface UiSettings {
  versionNo: string;
  themeName: ThemeName;
  themeColor: PaletteSlotName;
  mode: string;
  skin: string;
  appBar: string;
  footer: string;
  layout: string;
  lastLayout: string;
  direction: string;
  bottomNavHidden: boolean;
  appBarHeight: { dashboard: number; deviceSelection: number };
  contentWidth: string;
  toastPosition: string;
  disableRipple?: boolean;
  // Keys written by other versions survive a save.
  [key: string]: unknown;
}

export const SETTINGS_KEY = "settings";

const layout = "dashboard";

// Key order matters: it is the order of the stored JSON.
export const defaultSettings: UiSettings = {
  versionNo: "v3.0.0",
  themeName: ThemeName.LUX,
  themeColor: "primary",
  mode: "light",
  skin: "semi-dark",
  appBar: "fixed",
  footer: "static",
  layout,
  lastLayout: layout,
  direction: "ltr",
  bottomNavHidden: false,
  appBarHeight: { dashboard: 72, deviceSelection: 56 },
  contentWidth: "boxed",
  toastPosition: "top-right",
  disableRipple: false,
};

const { disableRipple: _ripple, ...initial } = defaultSettings;
void _ripple;

/** What the shell starts with: every default except `disableRipple`. */
export const initialSettings: UiSettings = initial;

export const FIXED_LAYOUT_KEYS = ["appBar", "footer", "layout", "bottomNavHidden", "lastLayout", "toastPosition"] as const;

/** The six layout fields, which always keep their initial values. */
export const fixedLayoutSettings: Pick<UiSettings, (typeof FIXED_LAYOUT_KEYS)[number]> = {
  appBar: initialSettings.appBar,
  footer: initialSettings.footer,
  layout: initialSettings.layout,
  bottomNavHidden: initialSettings.bottomNavHidden,
  lastLayout: initialSettings.lastLayout,
  toastPosition: initialSettings.toastPosition,
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/**
 * Reads the stored settings. The stored record is laid over the initial one
 * (so an older record never leaves a field undefined, while its own and
 * unknown keys win), then the layout fields are reset. A missing, unreadable
 * or non-object value gives the initial settings; nothing is written here.
 */
export function loadSettings(storage: Storage = window.localStorage): UiSettings {
  let text: string | null;
  try {
    text = storage.getItem(SETTINGS_KEY);
  } catch (err) {
    console.error("Reading the settings failed:", err);
    return { ...initialSettings };
  }
  if (text === null || text === "") return { ...initialSettings };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch (err) {
    console.error("Stored settings are not valid JSON:", err);
    return { ...initialSettings };
  }
  if (!isRecord(stored)) {
    console.error("Stored settings are not an object; the defaults apply.");
    return { ...initialSettings };
  }
  const merged: UiSettings = { ...initialSettings };
  for (const [key, value] of Object.entries(stored)) {
    if (value !== undefined && value !== null) merged[key] = value;
  }
  return { ...merged, ...fixedLayoutSettings };
}

/** The stored form: the record without the six layout fields. */
export function storedForm(settings: UiSettings): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...settings };
  for (const key of FIXED_LAYOUT_KEYS) delete copy[key];
  return copy;
}

/** Writes the settings; throws when local storage refuses the write. */
export function storeSettings(settings: UiSettings, storage: Storage = window.localStorage): void {
  storage.setItem(SETTINGS_KEY, JSON.stringify(storedForm(settings)));
}
