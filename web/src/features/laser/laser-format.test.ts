import { describe, expect, it } from "vitest";
import type { AlarmStatus } from "@/lib/bindings";
import { activeAlarmLabels, alarmRecordLabel, formatRunTime, formatTemperature, temperatureColour } from "./laser-format";
import { readSetpoint } from "./panel-rows";

const noAlarms: AlarmStatus = {
  optical_temp_ot: false,
  board_temp_ot: false,
  pre_current_low: false,
  seed_tec: false,
  seed_pulse_lose: false,
  power_supply_low: false,
  optical_temp_lt: false,
  board_temp_lt: false,
};

describe("laser formatting", () => {
  it.each([
    [0, "0m"],
    [59, "59m"],
    [60, "1h 0m"],
    [65, "1h 5m"],
    [1501, "25h 1m"],
  ])("formatRunTime(%i) is %s", (minutes, text) => {
    expect(formatRunTime(minutes)).toBe(text);
  });

  it.each([
    [40.0, "TEXT"],
    [40.1, "#f59e0b"],
    [50.0, "#f59e0b"],
    [50.1, "#ef4444"],
    [-5, "TEXT"],
  ])("a temperature of %f is coloured %s", (t, colour) => {
    expect(temperatureColour(t, "TEXT")).toBe(colour);
  });

  it("shows temperatures with one decimal and the degree sign", () => {
    expect(formatTemperature(40)).toBe("40.0°");
    expect(formatTemperature(23.46)).toBe("23.5°");
  });

  it("lists active alarms in table order, not in flag order", () => {
    expect(activeAlarmLabels({ ...noAlarms, board_temp_lt: true, seed_tec: true })).toEqual(["Seed TEC", "Kart Sıcaklık Düşük"]);
    expect(activeAlarmLabels(noAlarms)).toEqual([]);
    const all = Object.fromEntries(Object.keys(noAlarms).map((k) => [k, true])) as AlarmStatus;
    expect(activeAlarmLabels(all)).toEqual([
      "Optik Sıcaklık Yüksek",
      "Kart Sıcaklık Yüksek",
      "Ön Akım Düşük",
      "Seed TEC",
      "Seed Pulse Kaybı",
      "Güç Kaynağı Düşük",
      "Optik Sıcaklık Düşük",
      "Kart Sıcaklık Düşük",
    ]);
  });

  it.each([
    ["PowerSupllyLow", "Güç Kaynağı Düşük"],
    ["SeedTEC", "Seed TEC"],
    ["BoardTempOT", "Kart Sıcaklık Yüksek"],
    ["NoAlarmRecord", "No Alarm Record"],
    ["PowerSupplyLow", "Power Supply Low"],
    ["toString", "to String"],
  ])("the record name %s shows as %s", (name, label) => {
    expect(alarmRecordLabel(name)).toBe(label);
  });

  // A frequency entry (1 to 4000 kHz): the whole entry or nothing.
  it.each([
    ["25", 25],
    [" 7 ", 7],
    ["4000", 4000],
    ["1", 1],
    ["4001", null],
    ["0", null],
    ["25a", null],
    ["2.5", null],
    ["abc", null],
    ["", null],
    ["-5", null],
  ])("the frequency entry %j reads as %j", (text, value) => {
    expect(readSetpoint(text, 1, 4000)).toBe(value);
  });
});
