// Label tables, run-time text and temperature colours shared by the laser
// status bar and the laser settings panel.
import type { AlarmStatus } from "@/lib/bindings";
import { DASH } from "@/components/dashboard-colours";

/** The alarm flags in the order they are listed, with their labels. */
export const alarmStatusLabels: readonly { key: keyof AlarmStatus; label: string }[] = [
  { key: "optical_temp_ot", label: "Optik Sıcaklık Yüksek" },
  { key: "board_temp_ot", label: "Kart Sıcaklık Yüksek" },
  { key: "pre_current_low", label: "Ön Akım Düşük" },
  { key: "seed_tec", label: "Seed TEC" },
  { key: "seed_pulse_lose", label: "Seed Pulse Kaybı" },
  { key: "power_supply_low", label: "Güç Kaynağı Düşük" },
  { key: "optical_temp_lt", label: "Optik Sıcaklık Düşük" },
  { key: "board_temp_lt", label: "Kart Sıcaklık Düşük" },
];

/** Labels of the alarm record names that get_alarm_record answers (its spelling kept). */
export const alarmRecordLabels: Readonly<Record<string, string>> = {
  BoardTempLT: "Kart Sıcaklık Düşük",
  OpticalTempLT: "Optik Sıcaklık Düşük",
  BoardTempOT: "Kart Sıcaklık Yüksek",
  OpticalTempOT: "Optik Sıcaklık Yüksek",
  PreCurrentLow: "Ön Akım Düşük",
  PowerSupllyLow: "Güç Kaynağı Düşük",
  SeedPulseLose: "Seed Pulse Kaybı",
  SeedTEC: "Seed TEC",
};

/** The label of one alarm record name; an unknown name is split before its capitals. */
export function alarmRecordLabel(name: string): string {
  if (Object.prototype.hasOwnProperty.call(alarmRecordLabels, name)) return alarmRecordLabels[name];
  return name.replace(/([A-Z])/g, " $1").trim();
}

/** The labels of the active alarm flags, in table order. */
export function activeAlarmLabels(status: AlarmStatus): string[] {
  return alarmStatusLabels.filter(({ key }) => status[key] === true).map(({ label }) => label);
}

/** Minutes as "1h 5m", or "45m" under an hour. */
export function formatRunTime(minutes: number): string {
  const whole = Number.isFinite(minutes) ? Math.max(0, Math.floor(minutes)) : 0;
  const h = Math.floor(whole / 60);
  const m = whole % 60;
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

/** Colour of a temperature: red above 50, amber above 40, else the given text colour. */
export function temperatureColour(celsius: number, textColour: string): string {
  if (celsius > 50) return DASH.red;
  if (celsius > 40) return DASH.amber;
  return textColour;
}

/** A temperature with one decimal and the degree sign. */
export function formatTemperature(celsius: number): string {
  return `${celsius.toFixed(1)}°`;
}
