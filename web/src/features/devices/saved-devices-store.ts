import { create } from "zustand";
import { errorText, isRecord, textOf } from "@/lib/text";
import { normalizeIpv4 } from "./ipv4";

/** One known machine; `serialNumber` is its identity. */
export interface SavedDevice {
  ip: string;
  name?: string;
  serialNumber: string;
  savedAt?: number;
  // Imported records keep whatever further keys their file gave them.
  [key: string]: unknown;
}

export interface SavedDevicesState {
  devices: SavedDevice[];
  touchDevice(device: { ip: string; name: string; serialNumber: string }): void;
  removeDevice(serialNumber: string): void;
  updateIp(serialNumber: string, ip: string): void;
  importDevices(records: SavedDevice[]): number;
}

export const SAVED_DEVICES_KEY = "saved-devices";
const STORE_VERSION = 0;

type Persisted = { devices: SavedDevice[] };

/**
 * A stored record as the page may use it: text fields that are not text
 * read as empty text, and the address in its plain form.
 */
export function readDevice(entry: Record<string, unknown>): SavedDevice {
  const device: SavedDevice = { ...entry, ip: normalizeIpv4(textOf(entry.ip)), serialNumber: textOf(entry.serialNumber) };
  if ("name" in entry && typeof entry.name !== "string") device.name = "";
  return device;
}

/** The list held by a stored value, or null when the value is not usable. */
export function parseStoredDevices(text: string | null): SavedDevice[] | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (err) {
    console.error("Stored devices are not valid JSON:", err);
    return null;
  }
  if (!isRecord(value)) return null;
  if (typeof value.version === "number" && value.version !== STORE_VERSION) return null;
  if (!isRecord(value.state) || !Array.isArray(value.state.devices)) return null;
  return value.state.devices.filter(isRecord).map(readDevice);
}

export const SAVE_FAILED_TEXT = "Cihaz listesi kaydedilemedi";

/** A list that could not be stored; the list in memory and in storage stays as it was. */
export class SavedDevicesError extends Error {}

/** The stored list, read through the shape check; empty when there is none or it is not usable. */
export function readSavedDevices(): SavedDevice[] {
  let text: string | null;
  try {
    text = window.localStorage.getItem(SAVED_DEVICES_KEY);
  } catch (err) {
    console.error("Reading the saved devices failed:", err);
    return [];
  }
  return parseStoredDevices(text) ?? [];
}

// Written before the list in memory changes, so that a refused write (full
// or blocked storage) leaves both as they were.
function writeSavedDevices(devices: SavedDevice[]): void {
  const value: { state: Persisted; version: number } = { state: { devices }, version: STORE_VERSION };
  try {
    window.localStorage.setItem(SAVED_DEVICES_KEY, JSON.stringify(value));
  } catch (err) {
    throw new SavedDevicesError(`${SAVE_FAILED_TEXT}: ${errorText(err)}`);
  }
}

const serialOf = (d: SavedDevice) => textOf(d.serialNumber);

// Each action stores the whole new list first and throws a SavedDevicesError
// when that fails; an unusable stored value stays in place until an action
// overwrites it.
export const useSavedDevices = create<SavedDevicesState>()((set, get) => {
  const commit = (devices: SavedDevice[]) => {
    writeSavedDevices(devices);
    set({ devices });
  };
  return {
    devices: readSavedDevices(),

    touchDevice({ ip, name, serialNumber }) {
      const current = get().devices;
      const old = current.find((d) => serialOf(d) === serialNumber);
      const oldSavedAt = old && typeof old.savedAt === "number" && Number.isFinite(old.savedAt) ? old.savedAt : undefined;
      const record: SavedDevice = {
        ip: normalizeIpv4(ip),
        name: name !== "" ? name : textOf(old?.name),
        serialNumber,
        savedAt: oldSavedAt ?? Date.now(),
      };
      commit([...current.filter((d) => serialOf(d) !== serialNumber), record]);
    },

    removeDevice(serialNumber) {
      commit(get().devices.filter((d) => serialOf(d) !== serialNumber));
    },

    updateIp(serialNumber, ip) {
      const plain = normalizeIpv4(ip);
      commit(get().devices.map((d) => (serialOf(d) === serialNumber ? { ...d, ip: plain } : d)));
    },

    importDevices(records) {
      const bySerial = new Map<string, SavedDevice>();
      for (const d of get().devices) bySerial.set(serialOf(d), d);
      for (const r of records) bySerial.set(serialOf(r), r);
      commit([...bySerial.values()]);
      return records.length;
    },
  };
});
