// The PC keyboard as a USB HID boot keyboard: modifier bits and the usage ids
// of the Keyboard/Keypad page, keyed by the web platform's physical key codes.

export const hidModifierBits: Readonly<Record<string, number>> = {
  ControlLeft: 1,
  ShiftLeft: 2,
  AltLeft: 4,
  MetaLeft: 8,
  ControlRight: 16,
  ShiftRight: 32,
  AltRight: 64,
  MetaRight: 128,
};

function buildUsageTable(): Record<string, number> {
  const table: Record<string, number> = {};
  const run = (codes: string[], first: number) => codes.forEach((code, i) => (table[code] = first + i));
  run([..."ABCDEFGHIJKLMNOPQRSTUVWXYZ"].map((c) => `Key${c}`), 4);
  run([..."1234567890"].map((d) => `Digit${d}`), 30);
  run(["Enter", "Escape", "Backspace", "Tab", "Space"], 40);
  run(["Minus", "Equal", "BracketLeft", "BracketRight", "Backslash"], 45);
  run(["Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash", "CapsLock"], 51);
  run(Array.from({ length: 12 }, (_, i) => `F${i + 1}`), 58);
  run(["PrintScreen", "ScrollLock", "Pause", "Insert", "Home", "PageUp"], 70);
  run(["Delete", "End", "PageDown", "ArrowRight", "ArrowLeft", "ArrowDown", "ArrowUp"], 76);
  run(["NumLock", "NumpadDivide", "NumpadMultiply", "NumpadSubtract", "NumpadAdd", "NumpadEnter"], 83);
  run([..."1234567890"].map((d) => `Numpad${d}`).concat("NumpadDecimal"), 89);
  return table;
}

export const hidUsageByCode: Readonly<Record<string, number>> = Object.freeze(buildUsageTable());

/** At most six keys fit one boot keyboard report. */
export const HID_REPORT_KEYS = 6;
