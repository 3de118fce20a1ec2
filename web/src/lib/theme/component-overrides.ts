import { alpha, darken, lighten, type Components, type Theme } from "@mui/material/styles";
import type { TypographyVariantsOptions } from "@mui/material/styles";
import { ThemeName, type UiSettings } from "@/lib/ui-settings";

type Severity = "success" | "info" | "warning" | "error";
const severities: Severity[] = ["success", "info", "warning", "error"];
const cap = (s: string) => s[0].toUpperCase() + s.slice(1);

/** Overrides that depend on the built theme (the base ones sit in theme-config). */
export function componentOverrides(theme: Theme, settings: UiSettings): Components<Theme> {
  const dark = settings.themeName === ThemeName.TENEBRIS;
  const tip = alpha(dark ? theme.palette.grey[700] : theme.palette.grey[900], 0.9);

  const alertOverrides: Record<string, object> = {
    root: { borderRadius: "5px" },
    filled: { fontWeight: 400 },
  };
  for (const s of severities) {
    const main = theme.palette[s].main;
    alertOverrides[`standard${cap(s)}`] = {
      color: dark ? lighten(main, 0.12) : darken(main, 0.12),
      backgroundColor: alpha(main, 0.12),
    };
    alertOverrides[`outlined${cap(s)}`] = { borderColor: main };
  }

  return {
    MuiDialog: {
      styleOverrides: {
        paper: {
          boxShadow: theme.shadows[6],
          "@media (max-width: 599.95px)": {
            margin: theme.spacing(4),
            width: `calc(100% - ${theme.spacing(8)})`,
          },
        },
      },
    },
    MuiDialogTitle: { styleOverrides: { root: { padding: theme.spacing(5) } } },
    MuiDialogContent: { styleOverrides: { root: { padding: theme.spacing(5) } } },
    MuiDialogActions: { styleOverrides: { root: { padding: theme.spacing(5) } } },
    MuiOutlinedInput: {
      styleOverrides: {
        root: {
          "& .MuiOutlinedInput-notchedOutline": { borderColor: theme.palette.customColors.layout.border.secondary },
          "&.Mui-error:hover .MuiOutlinedInput-notchedOutline": { borderColor: theme.palette.error.main },
          "&.Mui-disabled .MuiOutlinedInput-notchedOutline": { borderColor: theme.palette.text.disabled },
        },
      },
    },
    MuiInputLabel: { styleOverrides: { root: { color: theme.palette.text.secondary } } },
    MuiAlert: { styleOverrides: alertOverrides },
    MuiTooltip: {
      styleOverrides: {
        tooltip: { backgroundColor: tip },
        arrow: { color: tip },
      },
    },
    MuiBackdrop: {
      styleOverrides: {
        root: { backgroundColor: "rgba(0, 0, 0, 0.5)", backdropFilter: "none" },
        invisible: { backgroundColor: "transparent" },
      },
    },
    MuiPaper: { styleOverrides: { root: { backgroundImage: "none", backdropFilter: "none" } } },
    MuiListItemIcon: {
      styleOverrides: {
        root: { minWidth: 0, marginRight: theme.spacing(2.25), color: theme.palette.text.secondary },
      },
    },
    MuiToggleButton: { styleOverrides: { root: { borderRadius: "4px" } } },
    MuiToggleButtonGroup: { styleOverrides: { root: { borderRadius: "4px" } } },
    MuiTypography: { styleOverrides: { gutterBottom: { marginBottom: theme.spacing(2) } } },
  };
}

/** The typography scale of both themes. */
export function typographyVariants(theme: Theme): TypographyVariantsOptions {
  const primary = theme.palette.text.primary;
  const secondary = theme.palette.text.secondary;
  return {
    h1: { fontSize: "3rem", fontWeight: 600, letterSpacing: "-1.5px", lineHeight: 1.2, color: primary },
    h2: { fontSize: "2.5rem", fontWeight: 600, letterSpacing: "-0.5px", lineHeight: 1.3, color: primary },
    h3: { fontSize: "2rem", fontWeight: 500, letterSpacing: "0px", lineHeight: 1.4, color: primary },
    h4: { fontSize: "1.75rem", fontWeight: 500, letterSpacing: "0.25px", lineHeight: 1.4, color: primary },
    h5: { fontSize: "1.5rem", fontWeight: 500, letterSpacing: "0px", lineHeight: 1.5, color: primary },
    h6: { fontSize: "1.25rem", fontWeight: 500, letterSpacing: "0.15px", lineHeight: 1.6, color: primary },
    subtitle1: { fontSize: "1.125rem", fontWeight: 400, letterSpacing: "0.15px", lineHeight: 1.6, color: primary },
    subtitle2: { fontSize: "1rem", fontWeight: 400, letterSpacing: "0.1px", lineHeight: 1.6, color: secondary },
    body1: { fontSize: "1rem", fontWeight: 400, letterSpacing: "0.15px", lineHeight: 1.6, color: primary },
    body2: { fontSize: "0.875rem", fontWeight: 400, letterSpacing: "0.15px", lineHeight: 1.5, color: secondary },
    button: {
      fontSize: "1rem",
      fontWeight: 500,
      letterSpacing: "0.3px",
      lineHeight: 1.75,
      textTransform: "uppercase",
      color: primary,
    },
    caption: { fontSize: "0.75rem", fontWeight: 400, letterSpacing: "0.4px", lineHeight: 1.5, color: secondary },
    overline: {
      fontSize: "0.75rem",
      fontWeight: 400,
      letterSpacing: "1px",
      lineHeight: 2,
      textTransform: "uppercase",
      color: secondary,
    },
  };
}
