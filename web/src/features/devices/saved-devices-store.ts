import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";
import { isRecord, textOf } from "@/lib/text";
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

// Reads through the shape check; an unusable value is left in place until
// the next action overwrites it.
const storage: PersistStorage<Persisted> = {
  getItem(name): StorageValue<Persisted> | null {
    let text: string | null;
    try {
      text = window.localStorage.getItem(name);
    } catch (err) {
      console.error("Reading the saved devices failed:", err);
      return null;
    }
    const devices = parseStoredDevices(text);
    return devices === null ? null : { state: { devices }, version: STORE_VERSION };
  },
  setItem(name, value) {
    try {
      window.localStorage.setItem(name, JSON.stringify(value));
    } catch (err) {
      console.error("Saving the devices failed:", err);
    }
  },
  removeItem(name) {
    try {
      window.localStorage.removeItem(name);
    } catch (err) {
      console.error("Removing the saved devices failed:", err);
    }
  },
};

const serialOf = (d: SavedDevice) => textOf(d.serialNumber);

export const useSavedDevices = create<SavedDevicesState>()(
  persist(
    (set, get) => ({
      devices: [],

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
        set({ devices: [...current.filter((d) => serialOf(d) !== serialNumber), record] });
      },

      removeDevice(serialNumber) {
        set({ devices: get().devices.filter((d) => serialOf(d) !== serialNumber) });
      },

      updateIp(serialNumber, ip) {
        const plain = normalizeIpv4(ip);
        set({ devices: get().devices.map((d) => (serialOf(d) === serialNumber ? { ...d, ip: plain } : d)) });
      },

      importDevices(records) {
        const bySerial = new Map<string, SavedDevice>();
        for (const d of get().devices) bySerial.set(serialOf(d), d);
        for (const r of records) bySerial.set(serialOf(r), r);
        set({ devices: [...bySerial.values()] });
        return records.length;
      },
    }),
    {
      name: SAVED_DEVICES_KEY,
      version: STORE_VERSION,
      storage,
      partialize: (state) => ({ devices: state.devices }),
    },
  ),
);
