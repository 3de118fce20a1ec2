/** Machines whose screen is shown through VNC. */
export const vncSerials: readonly string[] = ["8754029901081919", "87540299011136A7", "8754029901173496"];

/** Legacy machines, mirrored through the plug-in "remote". */
export const legacySerials: readonly string[] = [
  "8754029901086E21",
  "87540299010E3417",
  "86539499010B3E4E",
  "86539499010A638E",
  "86539499010B4848",
  "8653949801017839",
  "8653949801046574",
  "865394980101513F",
  "865394980107551E",
  "86539498010A6876",
];

export function isVncSerial(serialNumber: string): boolean {
  return vncSerials.includes(serialNumber);
}

export function isLegacySerial(serialNumber: string): boolean {
  return legacySerials.includes(serialNumber);
}
