import { useEffect } from "react";
import { BrowserRouter } from "react-router";
import { ToastHost } from "@/components/toast-host";
import { SettingsProvider, useSettings } from "@/lib/settings-context";
import { AppThemeProvider } from "@/lib/theme/app-theme-provider";
import { UpdateDialog } from "@/features/update/update-dialog";
import { RouteTable } from "./route-table";

function ThemedApp() {
  const { settings } = useSettings();
  return (
    <AppThemeProvider settings={settings}>
      <BrowserRouter>
        <RouteTable />
      </BrowserRouter>
      <UpdateDialog />
      <ToastHost />
    </AppThemeProvider>
  );
}

/** The root component. */
export function App() {
  useEffect(() => {
    // No context menu anywhere in the window.
    const block = (event: MouseEvent) => event.preventDefault();
    document.addEventListener("contextmenu", block);
    return () => document.removeEventListener("contextmenu", block);
  }, []);

  return (
    <SettingsProvider>
      <ThemedApp />
    </SettingsProvider>
  );
}
