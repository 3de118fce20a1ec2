// The app bar's grade of the screen's video link.
import { useEffect, useRef, useState } from "react";
import Box from "@mui/material/Box";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { alpha, useTheme } from "@mui/material/styles";
import { DASH_TOOLTIP, useDashboardTints } from "@/components/dashboard-colours";
import { DashboardKeyframes } from "@/components/dashboard-keyframes";
import { hexToRgba } from "@/lib/hex-to-rgba";
import {
  QualityMeter,
  TICK_MS,
  beginsPicture,
  formatBitrate,
  formatFps,
  formatLastFrame,
  qualityLooks,
  type QualityDisplay,
  type QualityLevel,
  type QualityStats,
} from "./quality-meter";
import type { ScreenConnectionState } from "./screen-session";
import { useHeardToskLinkState } from "./tosk-link-state";
import { useVideoFrames } from "./video-frames";

const BAR_HEIGHTS = [5, 9, 13];

function useToskState(given: ScreenConnectionState | undefined): ScreenConnectionState | null {
  const heard = useHeardToskLinkState(given === undefined);
  return given ?? heard;
}

/** Measures while `connected`; level and statistics restart with each connection. */
function useQuality(connected: boolean): { level: QualityLevel; stats: QualityStats | null } {
  const [shown, setShown] = useState<{ level: QualityLevel; stats: QualityStats | null }>({ level: "good", stats: null });
  const meterRef = useRef<QualityMeter | null>(null);
  useEffect(() => {
    if (!connected) return;
    const meter = new QualityMeter(Date.now());
    meterRef.current = meter;
    setShown({ level: "good", stats: null });
    const timer = setInterval(() => {
      meter.tick(Date.now());
      setShown({ level: meter.level, stats: meter.stats });
    }, TICK_MS);
    return () => {
      meterRef.current = null;
      clearInterval(timer);
      setShown({ level: "good", stats: null });
    };
  }, [connected]);
  useVideoFrames(connected, (frame) => meterRef.current?.frame(Date.now(), frame.data.length, beginsPicture(frame.is_config, frame.data)));
  return shown;
}

export interface ConnectionQualityIndicatorProps {
  state?: ScreenConnectionState;
}

export function ConnectionQualityIndicator({ state }: ConnectionQualityIndicatorProps) {
  const theme = useTheme();
  const shownState = useToskState(state);
  const connected = shownState === "connected";
  const { level, stats } = useQuality(connected);
  const tints = useDashboardTints();
  if (shownState === null) return null;

  const display: QualityDisplay = connected ? level : shownState === "connecting" ? "connecting" : "down";
  const look = qualityLooks[display];
  const pulse = look.pulsing ? { animation: "connPulse 1.2s infinite" } : {};
  const idle = alpha(theme.palette.text.primary, 0.15);

  const tile = (
    <Box
      data-testid="connection-quality"
      data-level={display}
      sx={{
        height: 48,
        boxSizing: "border-box",
        px: 1.5,
        display: "flex",
        flexDirection: "column",
        justifyContent: "center",
        borderRadius: "8px",
        border: `1px solid ${hexToRgba(look.colour, 0.35)}`,
        background: tints.tile,
      }}
    >
      <DashboardKeyframes />
      <Box sx={{ display: "flex", alignItems: "flex-end", gap: 0.75 }}>
        <Box sx={{ display: "flex", alignItems: "flex-end", gap: "2px", ...pulse }}>
          {BAR_HEIGHTS.map((h, i) => (
            <Box
              key={h}
              data-lit={i < look.bars ? "true" : "false"}
              sx={{ width: 3.5, height: h, borderRadius: "1px", background: i < look.bars ? look.colour : idle }}
            />
          ))}
        </Box>
        <Typography data-testid="connection-quality-label" sx={{ fontSize: 12, fontWeight: 600, lineHeight: 1, color: look.colour, ...pulse }}>
          {look.label}
        </Typography>
      </Box>
      <Typography sx={{ fontSize: 9, fontWeight: 600, letterSpacing: 0.5, mt: 0.5, color: theme.palette.text.secondary }}>BAĞLANTI</Typography>
    </Box>
  );

  if (!connected || !stats) return tile;
  const row = (name: string, value: string) => (
    <Box sx={{ display: "flex", justifyContent: "space-between", gap: 2 }}>
      <span>{name}</span>
      <span>{value}</span>
    </Box>
  );
  return (
    <Tooltip
      title={
        <Box data-testid="connection-quality-tooltip" sx={{ fontSize: 12, minWidth: 160 }}>
          <Box sx={{ fontWeight: 700, mb: 0.5 }}>
            {"Bağlantı: "}
            <span style={{ color: look.colour }}>{look.label}</span>
          </Box>
          {row("Bitrate", formatBitrate(stats.bitrateBps))}
          {row("Kare hızı", formatFps(stats.fps))}
          {row("Takılma (son 10 sn)", String(stats.incidents))}
          {row("Son kare", formatLastFrame(stats.lastFrameMs))}
        </Box>
      }
      slotProps={{ tooltip: { sx: DASH_TOOLTIP } }}
    >
      {tile}
    </Tooltip>
  );
}
