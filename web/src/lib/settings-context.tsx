import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { initialSettings, loadSettings, storeSettings, type UiSettings } from "./ui-settings";

export interface SettingsContextValue {
  settings: UiSettings;
  saveSettings(settings: UiSettings): void;
}

export const SettingsContext = createContext<SettingsContextValue>({
  settings: initialSettings,
  saveSettings: () => {},
});

export function useSettings(): SettingsContextValue {
  return useContext(SettingsContext);
}

/**
 * Holds the UI settings. The first render uses the initial settings; the
 * stored ones are loaded right after it.
 */
export function SettingsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState<UiSettings>(initialSettings);

  useEffect(() => {
    setSettings(loadSettings());
  }, []);

  const saveSettings = useCallback((next: UiSettings) => {
    try {
      storeSettings(next);
    } catch (err) {
      // A refused write keeps the current settings.
      console.error("Saving the settings failed:", err);
      return;
    }
    setSettings({ ...next });
  }, []);

  const value = useMemo(() => ({ settings, saveSettings }), [settings, saveSettings]);
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}
