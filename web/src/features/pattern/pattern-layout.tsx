import { useEffect, useState } from "react";
import { Outlet } from "react-router";
import Box from "@mui/material/Box";
import { useTheme } from "@mui/material/styles";
import { ThemeToggleButton } from "@/components/theme-toggle-button";
import { CompanyPattern } from "./pattern-particle";
import { PatternBackground } from "./pattern-background";
import { PatternFooter } from "./pattern-footer";

export const PATTERN_SWITCH_MS = 30000;

/** The branded layout of the pages before a machine is opened. */
export function PatternLayout() {
  const theme = useTheme();
  const [pattern, setPattern] = useState<CompanyPattern>(CompanyPattern.QUELT);

  useEffect(() => {
    const timer = setInterval(() => {
      setPattern((p) => (p === CompanyPattern.QUELT ? CompanyPattern.BRINHOLD : CompanyPattern.QUELT));
    }, PATTERN_SWITCH_MS);
    return () => clearInterval(timer);
  }, []);

  return (
    <Box
      className="layout-wrapper"
      sx={{
        width: "100%",
        display: "flex",
        flexDirection: "row",
        position: "relative",
        background: theme.palette.customColors.patternLayout.background,
      }}
    >
      <Box sx={{ position: "fixed", inset: 0, zIndex: 0 }}>
        <PatternBackground key={pattern} companyPattern={pattern} />
      </Box>
      <Box sx={{ position: "fixed", top: "16px", right: "16px", zIndex: 10 }}>
        <ThemeToggleButton variant="pattern" />
      </Box>
      <Box
        className="layout-content-wrapper"
        sx={{
          flexGrow: 1,
          minWidth: 0,
          display: "flex",
          flexDirection: "column",
          minHeight: "100vh",
          height: "100%",
          overflow: "hidden",
        }}
      >
        <Box
          component="main"
          className="layout-page-content"
          sx={{
            flexGrow: 1,
            position: "relative",
            zIndex: 2,
            width: "100%",
            height: "100%",
            overflowY: "auto",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            transition: "padding .25s ease-in-out, height .25s ease-in-out",
          }}
        >
          <Outlet />
        </Box>
        <PatternFooter />
      </Box>
    </Box>
  );
}
