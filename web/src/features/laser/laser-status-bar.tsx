// The laser source's state in the dashboard's app bar: lamps, temperatures
// and the active-alarm badge, kept up by useLaserLink.
import Box from "@mui/material/Box";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { alpha, useTheme, type Theme } from "@mui/material/styles";
import WarningAmberRounded from "@mui/icons-material/WarningAmberRounded";
import type { LaserStatus } from "@/lib/bindings";
import { DASH, DASH_TOOLTIP, useDashboardTints } from "@/components/dashboard-colours";
import { DashboardKeyframes } from "@/components/dashboard-keyframes";
import { formatTemperature, temperatureColour } from "./laser-format";
import { useLaserLink } from "./use-laser-link";


export interface LaserStatusBarProps {
  ip: string;
  legacy?: boolean;
}

function useGroupTint() {
  const tints = useDashboardTints();
  return { background: tints.tile, border: `1px solid ${tints.tileBorder}` };
}

function Group({ children, testId }: { children: React.ReactNode; testId?: string }) {
  const tint = useGroupTint();
  return (
    <Box
      data-testid={testId}
      sx={{ display: "flex", alignItems: "center", gap: 1.5, height: 48, px: 1.5, borderRadius: "8px", ...tint }}
    >
      {children}
    </Box>
  );
}

function Lamp({ label, on, colour, below }: { label: string; on: boolean; colour: string; below?: string }) {
  const theme = useTheme();
  const muted = theme.palette.text.disabled;
  return (
    <Box
      data-testid={`lamp-${label}`}
      data-on={on ? "true" : "false"}
      sx={{ display: "flex", flexDirection: "column", alignItems: "center", minWidth: 28 }}
    >
      <Box
        sx={{
          width: 7,
          height: 7,
          borderRadius: "50%",
          boxSizing: "border-box",
          ...(on
            ? { background: colour, boxShadow: `0 0 6px ${colour}` }
            : { background: "transparent", border: `1px solid ${muted}` }),
        }}
      />
      <Typography sx={{ fontSize: 10, fontWeight: 600, lineHeight: 1.4, mt: 0.25, color: on ? colour : muted }}>{label}</Typography>
      {below !== undefined && (
        <Typography sx={{ fontSize: 9, lineHeight: 1.1, color: on ? colour : muted }}>{below}</Typography>
      )}
    </Box>
  );
}

function Temperature({ label, value }: { label: string; value: number }) {
  const theme = useTheme();
  const colour = temperatureColour(value, theme.palette.text.primary);
  return (
    <Box sx={{ display: "flex", flexDirection: "column", alignItems: "center", minWidth: 40 }}>
      <Typography sx={{ fontSize: 9, fontWeight: 600, color: theme.palette.text.secondary, lineHeight: 1.3 }}>{label}</Typography>
      <Typography data-testid={`temp-${label}`} sx={{ fontSize: 14, fontWeight: 600, lineHeight: 1.3, color: colour }}>
        {formatTemperature(value)}
      </Typography>
    </Box>
  );
}

/**
 * The error colour as text on the app bar: the error slot's dark shade in
 * LUX and its light one in TENEBRIS (its main shade reads at 3.3:1 on white
 * and 4.4:1 on the dark bar).
 */
export function errorTextColour(theme: Theme): string {
  return theme.palette.mode === "dark" ? theme.palette.error.light : theme.palette.error.dark;
}

// Black on the error fill reads at 6.4:1; white would at 3.3:1.
const BADGE_TEXT = "#000";

/** The active-alarm badge and its tooltip. */
export function AlarmBadge({ alarms }: { alarms: string[] }) {
  const theme = useTheme();
  const list = (
    <Box sx={{ p: 0.5 }}>
      <Typography sx={{ fontSize: 12, fontWeight: 700, mb: 0.5, color: "#fff" }}>Aktif Alarmlar</Typography>
      {alarms.map((label) => (
        <Typography key={label} sx={{ fontSize: 12, color: "#fff" }}>
          {label}
        </Typography>
      ))}
    </Box>
  );
  return (
    <Tooltip
      title={list}
      slotProps={{ tooltip: { sx: DASH_TOOLTIP }, popper: { "data-testid": "alarm-tooltip" } as object }}
    >
      <Box
        data-testid="alarm-badge"
        sx={{
          display: "flex",
          alignItems: "center",
          gap: 0.75,
          height: 48,
          px: 1.25,
          borderRadius: "8px",
          background: theme.palette.error.main,
          color: BADGE_TEXT,
          "--alarm-glow": alpha(theme.palette.error.main, 0.4),
          animation: "alarmPulse 1.4s infinite",
          cursor: "default",
        }}
      >
        <WarningAmberRounded sx={{ fontSize: 20 }} />
        {/* The kit's typography would bring the theme's body colour. */}
        <Box sx={{ "& .MuiTypography-root": { color: BADGE_TEXT } }}>
          <Typography sx={{ fontSize: 11, fontWeight: 700, lineHeight: 1.2 }}>ALARM</Typography>
          <Typography sx={{ fontSize: 10, lineHeight: 1.2 }}>{`${alarms.length} aktif`}</Typography>
        </Box>
      </Box>
    </Tooltip>
  );
}

/** Says that the laser source is not linked; never dimmed with the readings, so it stays readable. */
function OfflineTag() {
  const theme = useTheme();
  const colour = errorTextColour(theme);
  return (
    <Box data-testid="laser-offline" sx={{ display: "flex", alignItems: "center", gap: 0.75, color: colour, "& .MuiTypography-root": { color: colour } }}>
      <Box sx={{ width: 8, height: 8, borderRadius: "50%", background: colour, animation: "serialPulse 1.2s infinite" }} />
      <Box>
        <Typography sx={{ fontSize: 10, fontWeight: 700, lineHeight: 1.2 }}>LAZER</Typography>
        <Typography sx={{ fontSize: 10, fontWeight: 700, lineHeight: 1.2 }}>BAĞLANTI YOK</Typography>
      </Box>
    </Box>
  );
}

function BarBody({ status, linked, alarms }: { status: LaserStatus; linked: boolean; alarms: string[] }) {
  return (
    <Box data-testid="laser-status-bar" data-linked={linked ? "true" : "false"} sx={{ display: "flex", alignItems: "center", gap: 1, height: 48 }}>
      <DashboardKeyframes />
      {!linked && <OfflineTag />}
      <Box
        data-testid="laser-readings"
        sx={{ display: "flex", alignItems: "center", gap: 1, height: 48, opacity: linked ? 1 : 0.45, transition: "opacity 0.3s" }}
      >
        <Group testId="laser-lamps">
          <Lamp label="PUMP" on={status.pump} colour={DASH.blue} />
          <Lamp label="MO" on={status.mo} colour={DASH.green} />
          <Lamp label="PA" on={status.pa} colour={DASH.amber} />
          <Lamp label="RED" on={status.red} colour={DASH.red} below={`${status.red_power}%`} />
        </Group>
        <Group testId="laser-temps">
          <Temperature label="OPTIK" value={status.optical_temp} />
          <Temperature label="TEC" value={status.tec_temp} />
        </Group>
        {alarms.length > 0 && <AlarmBadge alarms={alarms} />}
      </Box>
    </Box>
  );
}

/** Opens and keeps the laser-source link of the machine at `ip`, and shows its state. */
export function LaserStatusBar({ ip, legacy = false }: LaserStatusBarProps) {
  const { linked, status, alarms } = useLaserLink(ip, legacy);
  if (!status) return null;
  return <BarBody status={status} linked={linked} alarms={alarms} />;
}
