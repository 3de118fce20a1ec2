// What the settings view holds of the laser source and the tables its rows
// are built from.
import type { Theme } from "@mui/material/styles";
import { commands, type CommandResult, type InsideControlStatus, type LaserStatus } from "@/lib/bindings";
import { DASH } from "@/components/dashboard-colours";

export interface Setpoints {
  power: number;
  freq: number;
  pw: number;
  red: number;
}

/** The readings of the last status read. */
export interface Live extends Omit<Setpoints, "red"> {
  red: number | null;
  laserTimes: number;
  redTimes: number;
  d: boolean[];
}

export const D_KEYS = ["d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"] as const;
export const ALL_EXT: InsideControlStatus = { mo: false, pa: false, power: false, freq: false, pw: false };

/** The readings of a status; red power and d0 to d7 stay as they were when absent. */
export function liveFrom(s: LaserStatus, previous: Live | null): Live {
  const d = D_KEYS.map((k, i) => (typeof s[k] === "boolean" ? s[k] : (previous?.d[i] ?? false)));
  return {
    power: s.power,
    freq: s.frequence,
    pw: s.pulse_width,
    red: typeof s.red_power === "number" ? s.red_power : (previous?.red ?? null),
    laserTimes: s.laser_times,
    redTimes: s.red_times,
    d,
  };
}

export type Way = "red" | "laser" | "laser_red";
export const asWay = (v: string): Way => (v === "laser" || v === "laser_red" ? v : "red");

export const WAYS: { way: Way; label: string; colour: string }[] = [
  { way: "red", label: "Red", colour: DASH.red },
  { way: "laser", label: "Laser", colour: DASH.blue },
  { way: "laser_red", label: "Laser+Red", colour: DASH.violet },
];

export interface RowSpec {
  key: keyof Setpoints;
  label: string;
  unit: string;
  min: number;
  max: number;
  /** The row's inside-control switch; null: always under internal control. */
  sw: "power" | "freq" | "pw" | null;
  apply(value: number): Promise<CommandResult<null>>;
  colour(theme: Theme): string;
}

export const PARAMETER_ROWS: RowSpec[] = [
  { key: "power", label: "Power", unit: "%", min: 0, max: 100, sw: "power", apply: (v) => commands.setPowerPercent(v), colour: (t) => t.palette.primary.main },
  { key: "freq", label: "Frequency", unit: "kHz", min: 1, max: 4000, sw: "freq", apply: (v) => commands.setFrequence(v), colour: (t) => t.palette.info.main },
  { key: "pw", label: "Pulse Width", unit: "ns", min: 1, max: 500, sw: "pw", apply: (v) => commands.setPulseWidth(v), colour: (t) => t.palette.warning.main },
];
export const RED_ROW: RowSpec = { key: "red", label: "Red Power", unit: "%", min: 0, max: 100, sw: null, apply: (v) => commands.setRedPower(v), colour: () => DASH.red };
