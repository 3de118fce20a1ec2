// The laser source's service panel beside the screen, behind the access code.
import { useState } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import IconButton from "@mui/material/IconButton";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import ArrowBackRounded from "@mui/icons-material/ArrowBackRounded";
import CloseRounded from "@mui/icons-material/CloseRounded";
import SettingsRounded from "@mui/icons-material/SettingsRounded";
import { DashboardKeyframes } from "@/components/dashboard-keyframes";
import { AccessCodeForm } from "./access-code-form";
import { AlarmTestView } from "./alarm-test-view";
import { useTints } from "./panel-pieces";
import { SettingsView } from "./settings-view";

type View = "menu" | "settings" | "test";

export interface LaserSettingsPanelProps {
  onClose(): void;
}

export function LaserSettingsPanel({ onClose }: LaserSettingsPanelProps) {
  const theme = useTheme();
  const tints = useTints();
  const layout = theme.palette.customColors.layout;
  const [unlocked, setUnlocked] = useState(false);
  const [view, setView] = useState<View>("menu");
  const back = unlocked && view !== "menu";

  return (
    <Box
      data-testid="laser-settings-panel"
      data-unlocked={unlocked ? "true" : "false"}
      sx={{
        width: 300,
        height: "100%",
        boxSizing: "border-box",
        display: "flex",
        flexDirection: "column",
        background: layout.component.card.background,
        color: layout.component.card.contrastText,
        borderLeft: `1px solid ${tints.divider}`,
      }}
    >
      <DashboardKeyframes />
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, px: 1, py: 1, borderBottom: `1px solid ${tints.divider}` }}>
        {back ? (
          <IconButton size="small" aria-label="Geri" onClick={() => setView("menu")}>
            <ArrowBackRounded />
          </IconButton>
        ) : (
          <SettingsRounded sx={{ mx: 0.5 }} />
        )}
        <Typography sx={{ flex: 1, fontWeight: 700, fontSize: 15 }}>{unlocked && view === "test" ? "Alarm Testi" : "Laser Ayarları"}</Typography>
        <IconButton size="small" aria-label="Kapat" onClick={onClose}>
          <CloseRounded />
        </IconButton>
      </Box>
      <Box sx={{ flex: 1, minHeight: 0, overflowY: "auto", p: 1.5 }}>
        {!unlocked ? (
          <AccessCodeForm
            onUnlock={() => {
              setUnlocked(true);
              setView("menu");
            }}
          />
        ) : view === "menu" ? (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5, pt: 2 }}>
            <Button variant="contained" onClick={() => setView("settings")}>
              Lazer Ayarları
            </Button>
            <Button variant="outlined" onClick={() => setView("test")}>
              Test
            </Button>
          </Box>
        ) : view === "settings" ? (
          <SettingsView />
        ) : (
          <AlarmTestView />
        )}
      </Box>
    </Box>
  );
}
