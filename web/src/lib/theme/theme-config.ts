import type { Theme, ThemeOptions } from "@mui/material/styles";
import { defaultSettings, type ThemeName } from "@/lib/ui-settings";
import { buildShadows } from "./shadows";

export const FONT_FAMILY = ['"IBM Plex Sans"', '"Roboto"', '"Helvetica"', '"Arial"', "sans-serif"].join(", ");

/**
 * The base configuration of a theme: breakpoints, the button, card and
 * baseline overrides, the radius, the font and the shadows. Its values win
 * over everything computed later.
 */
export function themeConfig(themeName: ThemeName): ThemeOptions {
  return {
    breakpoints: { values: { xs: 0, sm: 768, md: 992, lg: 1200, xl: 1920 } },
    shape: { borderRadius: 8 },
    typography: { fontFamily: FONT_FAMILY },
    shadows: buildShadows(themeName),
    components: {
      MuiButton: {
        defaultProps: { disableElevation: true, disableRipple: defaultSettings.disableRipple },
        styleOverrides: {
          root: {
            textTransform: "none",
            fontWeight: 500,
            borderRadius: "7px",
            letterSpacing: "0.3px",
            lineHeight: 1.71,
          },
          sizeSmall: { padding: "6px 16px" },
          sizeMedium: { padding: "8px 20px" },
          sizeLarge: { padding: "11px 24px" },
          textSizeSmall: { padding: "7px 12px" },
          textSizeMedium: { padding: "9px 16px" },
          textSizeLarge: { padding: "12px 16px" },
          contained: ({ theme }: { theme: Theme }) => ({ boxShadow: theme.shadows[3] }),
        },
      },
      MuiCard: {
        styleOverrides: {
          root: ({ theme }: { theme: Theme }) => {
            const card = theme.palette.customColors.layout.component.card;
            return {
              backgroundColor: card.background,
              border: card.border,
              boxShadow: card.boxShadow,
              color: card.contrastText,
              "& .MuiSvgIcon-root": { color: card.primary },
              "& .MuiTypography-root": { color: card.contrastText },
            };
          },
        },
      },
      MuiCardHeader: {
        styleOverrides: {
          root: ({ theme }: { theme: Theme }) => ({ padding: theme.spacing(5) }),
          title: { fontSize: "1.25rem", fontWeight: 500 },
        },
      },
      MuiCardContent: {
        styleOverrides: {
          root: { padding: "32px 24px", "&:last-child": { paddingBottom: "32px" } },
        },
      },
      MuiCardActions: { styleOverrides: { root: { padding: "16px 24px" } } },
      MuiCssBaseline: {
        styleOverrides: {
          "*, *::before, *::after": { boxSizing: "border-box" },
          "html, body": {
            width: "100%",
            height: "100%",
            display: "flex",
            flexDirection: "column",
          },
        },
      },
    },
  };
}
