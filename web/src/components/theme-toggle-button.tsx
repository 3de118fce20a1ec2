import IconButton from "@mui/material/IconButton";
import { useTheme } from "@mui/material/styles";
import LightModeOutlined from "@mui/icons-material/LightModeOutlined";
import DarkModeOutlined from "@mui/icons-material/DarkModeOutlined";
import { useSettings } from "@/lib/settings-context";
import { ThemeName } from "@/lib/ui-settings";

export interface ThemeToggleButtonProps {
  /** "pattern" on the start pages, "appBar" in the dashboard's app bar. */
  variant?: "pattern" | "appBar";
}

/** Switches between LUX and TENEBRIS and stores the choice. */
export function ThemeToggleButton({ variant = "pattern" }: ThemeToggleButtonProps) {
  const theme = useTheme();
  const { settings, saveSettings } = useSettings();
  const tenebris = settings.themeName === ThemeName.TENEBRIS;
  const toggle = () =>
    saveSettings({ ...settings, themeName: tenebris ? ThemeName.LUX : ThemeName.TENEBRIS });

  const common = {
    width: 48,
    height: 48,
    borderRadius: "8px",
    padding: 0,
    "& .MuiSvgIcon-root": { fontSize: 32 },
  };
  const colours = theme.palette.customColors;
  const sx =
    variant === "pattern"
      ? {
          ...common,
          background: colours.patternLayout.component.button.background,
          border: colours.patternLayout.component.button.border,
          color: colours.patternLayout.component.button.primary,
          boxShadow: colours.patternLayout.component.button.boxShadow,
          backdropFilter: "blur(16px)",
          WebkitBackdropFilter: "blur(16px)",
          transition: "all 0.3s ease",
          "& .MuiSvgIcon-root": { fontSize: 32, transition: "transform 0.3s" },
          "&:hover": {
            background: colours.patternLayout.component.button.hover.background,
            border: colours.patternLayout.component.button.hover.border,
            color: colours.patternLayout.component.button.hover.primary,
            boxShadow: colours.patternLayout.component.button.hover.boxShadow,
            transform: "scale(1.05) translateY(-5px)",
            "& .MuiSvgIcon-root": { transform: "rotate(-45deg)" },
          },
        }
      : {
          ...common,
          background: colours.layout.component.button.onCard.background,
          boxShadow: colours.layout.component.button.onCard.boxShadow,
          color: colours.layout.component.button.onCard.primary,
          border: "none",
          transition: "all 0.25s cubic-bezier(.4,0,.2,1)",
          "&:hover": {
            background: colours.layout.component.button.hover.background,
            boxShadow: colours.layout.component.button.hover.boxShadow,
            color: colours.layout.component.button.hover.primary,
            transform: "scale(1.05) translateY(-2px)",
          },
        };

  return (
    <IconButton
      aria-haspopup="true"
      aria-label={tenebris ? "TENEBRIS" : "LUX"}
      data-theme-name={tenebris ? "TENEBRIS" : "LUX"}
      onClick={toggle}
      sx={sx}
    >
      {tenebris ? <DarkModeOutlined /> : <LightModeOutlined />}
    </IconButton>
  );
}
