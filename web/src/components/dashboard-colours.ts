// The dashboard's fixed colours, shared by the app bar, the screen pages and
// the laser views; everything else comes from the theme.
export const DASH = {
  green: "#22c55e",
  amber: "#f59e0b",
  red: "#ef4444",
  blue: "#3b82f6",
  violet: "#8b5cf6",
  tooltip: "#1e1e1e",
  screen: "#0d0d1a",
} as const;
