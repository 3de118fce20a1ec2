// The dashboard's fixed colours, shared by the app bar, the screen pages and
// the laser views; everything else comes from the theme.
import { useTheme } from "@mui/material/styles";

export const DASH = {
  green: "#22c55e",
  amber: "#f59e0b",
  red: "#ef4444",
  blue: "#3b82f6",
  violet: "#8b5cf6",
  tooltip: "#1e1e1e",
  screen: "#0d0d1a",
} as const;

/** The dark tooltip of the app bar's tiles. */
export const DASH_TOOLTIP = { background: DASH.tooltip, color: "#fff" } as const;

// Tints laid over the background: the app bar's tiles and groups, and the
// laser settings panel's cards, tiles and dividers.
const TINTS = {
  dark: {
    tile: "rgba(255, 255, 255, 0.04)",
    tileBorder: "rgba(255, 255, 255, 0.08)",
    panel: "rgba(255, 255, 255, 0.03)",
    panelBorder: "rgba(255, 255, 255, 0.06)",
  },
  light: {
    tile: "rgba(0, 0, 0, 0.02)",
    tileBorder: "rgba(0, 0, 0, 0.08)",
    panel: "rgba(0, 0, 0, 0.015)",
    panelBorder: "rgba(0, 0, 0, 0.06)",
  },
} as const;

export type DashboardTints = (typeof TINTS)["dark" | "light"];

/** The tints of the current palette mode. */
export function useDashboardTints(): DashboardTints {
  return TINTS[useTheme().palette.mode === "dark" ? "dark" : "light"];
}
