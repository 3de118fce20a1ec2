import { describe, expect, it } from "vitest";
import { hidUsageByCode } from "./hid-keys";

describe("hidUsageByCode", () => {
  it("holds exactly the 95 keys of the boot keyboard table", () => {
    expect(Object.keys(hidUsageByCode)).toHaveLength(95);
    const ids = Object.values(hidUsageByCode).sort((a, b) => a - b);
    // 4..99 without 50 (the non-US hash key): no id twice, none missing.
    expect(ids).toEqual(Array.from({ length: 96 }, (_, i) => i + 4).filter((id) => id !== 50));
  });

  it.each([
    ["KeyA", 4],
    ["KeyZ", 29],
    ["Digit1", 30],
    ["Digit9", 38],
    ["Digit0", 39],
    ["Enter", 40],
    ["Space", 44],
    ["Backslash", 49],
    ["Semicolon", 51],
    ["CapsLock", 57],
    ["F1", 58],
    ["F12", 69],
    ["PrintScreen", 70],
    ["PageUp", 75],
    ["Delete", 76],
    ["ArrowUp", 82],
    ["NumLock", 83],
    ["NumpadEnter", 88],
    ["Numpad1", 89],
    ["Numpad9", 97],
    ["Numpad0", 98],
    ["NumpadDecimal", 99],
  ])("%s -> %i", (code, id) => {
    expect(hidUsageByCode[code]).toBe(id);
  });

  it.each(["IntlBackslash", "IntlHash", "ShiftLeft", "ContextMenu", "NumpadEqual", "F13"])("has no entry for %s", (code) => {
    expect(hidUsageByCode[code]).toBeUndefined();
  });
});
