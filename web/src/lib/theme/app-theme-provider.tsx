import { useMemo, type ReactNode } from "react";
import CssBaseline from "@mui/material/CssBaseline";
import GlobalStyles from "@mui/material/GlobalStyles";
import { ThemeProvider, type Theme } from "@mui/material/styles";
import type { UiSettings } from "@/lib/ui-settings";
import { drawsBackdropBlur } from "@/lib/rendering";
import { buildTheme } from "./build-theme";

const globalStyles = (theme: Theme) => ({
  "*, *:focus, *:focus-visible": { outline: "none" },
  "#root": { width: "100%", backgroundColor: theme.palette.background.default },
});

/** Provides the theme of the current settings, rebuilt whenever they change. */
export function AppThemeProvider({ settings, children }: { settings: UiSettings; children: ReactNode }) {
  const theme = useMemo(() => buildTheme(settings, drawsBackdropBlur()), [settings]);
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      <GlobalStyles styles={globalStyles} />
      {children}
    </ThemeProvider>
  );
}
