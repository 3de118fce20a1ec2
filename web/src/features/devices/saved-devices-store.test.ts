import { beforeEach, describe, expect, it, vi } from "vitest";
import { parseStoredDevices, readSavedDevices, SAVED_DEVICES_KEY, useSavedDevices, type SavedDevice } from "./saved-devices-store";

const store = () => useSavedDevices.getState();
const stored = () => JSON.parse(window.localStorage.getItem(SAVED_DEVICES_KEY)!);

beforeEach(() => {
  useSavedDevices.setState({ devices: [] });
  window.localStorage.clear();
  vi.useRealTimers();
});

describe("touchDevice", () => {
  it("appends a new machine and moves a known one to the end, keeping its first savedAt", () => {
    vi.useFakeTimers({ now: 1000 });
    store().touchDevice({ ip: "10.0.0.1", name: "A", serialNumber: "S1" });
    vi.setSystemTime(2000);
    store().touchDevice({ ip: "10.0.0.2", name: "B", serialNumber: "S2" });
    vi.setSystemTime(3000);
    store().touchDevice({ ip: "10.0.0.9", name: "", serialNumber: "S1" });
    expect(store().devices).toEqual([
      { ip: "10.0.0.2", name: "B", serialNumber: "S2", savedAt: 2000 },
      { ip: "10.0.0.9", name: "A", serialNumber: "S1", savedAt: 1000 },
    ]);
    expect(Object.keys(store().devices[1])).toEqual(["ip", "name", "serialNumber", "savedAt"]);
    expect(stored()).toEqual({ state: { devices: store().devices }, version: 0 });
  });

  it("saves machines without a serial number under the empty one, the second replacing the first", () => {
    store().touchDevice({ ip: "10.0.0.1", name: "first", serialNumber: "" });
    store().touchDevice({ ip: "10.0.0.2", name: "second", serialNumber: "" });
    expect(store().devices).toHaveLength(1);
    expect(store().devices[0]).toMatchObject({ ip: "10.0.0.2", name: "second", serialNumber: "" });
  });

  it("stores the plain form of an address typed with leading zeros", () => {
    store().touchDevice({ ip: "010.000.000.007", name: "", serialNumber: "S" });
    expect(store().devices[0].ip).toBe("10.0.0.7");
  });

  it("treats a stored non-text name as empty", () => {
    store().importDevices([{ ip: "10.0.0.1", serialNumber: "S", name: 42 } as unknown as SavedDevice]);
    store().touchDevice({ ip: "10.0.0.1", name: "", serialNumber: "S" });
    expect(store().devices[0].name).toBe("");
  });
});

describe("removeDevice, updateIp and importDevices", () => {
  it("removes and corrects by serial number, keeping positions and other keys", () => {
    store().importDevices([
      { ip: "10.0.0.1", serialNumber: "A", extra: 1 },
      { ip: "10.0.0.2", serialNumber: "B" },
    ]);
    store().updateIp("A", "192.168.001.010");
    expect(store().devices[0]).toEqual({ ip: "192.168.1.10", serialNumber: "A", extra: 1 });
    store().removeDevice("A");
    expect(store().devices.map((d) => d.serialNumber)).toEqual(["B"]);
  });

  it("merges by serial number: known ones keep their place and are replaced whole, new ones appended", () => {
    store().importDevices([
      { ip: "1.1.1.1", name: "a", serialNumber: "A", savedAt: 1 },
      { ip: "2.2.2.2", name: "b", serialNumber: "B", savedAt: 2 },
    ]);
    const count = store().importDevices([
      { ip: "3.3.3.3", serialNumber: "C" },
      { ip: "9.9.9.9", serialNumber: "A", savedAt: 99 },
      { ip: "4.4.4.4", serialNumber: "C" },
    ]);
    expect(count).toBe(3);
    expect(store().devices).toEqual([
      { ip: "9.9.9.9", serialNumber: "A", savedAt: 99 },
      { ip: "2.2.2.2", name: "b", serialNumber: "B", savedAt: 2 },
      { ip: "4.4.4.4", serialNumber: "C" },
    ]);
  });
});

describe("the stored value", () => {
  it.each([
    ["invalid JSON", "{"],
    ["another version", JSON.stringify({ state: { devices: [{ ip: "1.1.1.1", serialNumber: "A" }] }, version: 1 })],
    ["no list", JSON.stringify({ state: { devices: "x" }, version: 0 })],
    ["not an object", "[]"],
  ])("is not used when it is %s", (_what, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(parseStoredDevices(text)).toBeNull();
  });

  it("keeps object entries, reading non-text fields as empty text", () => {
    const text = JSON.stringify({
      state: { devices: [5, null, { ip: 7, serialNumber: "A", name: {} }, { ip: "010.0.0.1", serialNumber: "B", note: "x" }] },
      version: 0,
    });
    expect(parseStoredDevices(text)).toEqual([
      { ip: "", serialNumber: "A", name: "" },
      { ip: "10.0.0.1", serialNumber: "B", note: "x" },
    ]);
  });

  it("of another version yields an empty list, overwritten with version 0 only by the next action", () => {
    const old = JSON.stringify({ state: { devices: [{ ip: "1.1.1.1", serialNumber: "A" }] }, version: 1 });
    window.localStorage.setItem(SAVED_DEVICES_KEY, old);
    useSavedDevices.setState({ devices: readSavedDevices() });
    expect(store().devices).toEqual([]);
    expect(window.localStorage.getItem(SAVED_DEVICES_KEY)).toBe(old);
    store().touchDevice({ ip: "10.0.0.1", name: "", serialNumber: "B" });
    expect(stored().version).toBe(0);
    expect(stored().state.devices).toHaveLength(1);
  });

  it("is read back on start", () => {
    window.localStorage.setItem(
      SAVED_DEVICES_KEY,
      JSON.stringify({ state: { devices: [{ ip: "1.1.1.1", name: "n", serialNumber: "A", savedAt: 5 }] }, version: 0 }),
    );
    useSavedDevices.setState({ devices: readSavedDevices() });
    expect(store().devices).toEqual([{ ip: "1.1.1.1", name: "n", serialNumber: "A", savedAt: 5 }]);
  });
});

describe("a refused write", () => {
  // Storage full, or blocked by the web view: every action fails with a clear
  // text and leaves the list in memory and in storage as it was.
  it.each([
    ["touchDevice", () => store().touchDevice({ ip: "10.0.0.9", name: "C", serialNumber: "C" })],
    ["removeDevice", () => store().removeDevice("A")],
    ["updateIp", () => store().updateIp("A", "10.0.0.99")],
    ["importDevices", () => store().importDevices([{ ip: "10.0.0.9", serialNumber: "C" }])],
  ])("by %s changes nothing and says why", (_what, act) => {
    store().importDevices([
      { ip: "10.0.0.1", name: "a", serialNumber: "A", savedAt: 1 },
      { ip: "10.0.0.2", serialNumber: "B" },
    ]);
    const before = store().devices;
    const storedBefore = window.localStorage.getItem(SAVED_DEVICES_KEY);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    expect(act).toThrow("Cihaz listesi kaydedilemedi: The quota has been exceeded.");
    expect(store().devices).toBe(before);
    expect(window.localStorage.getItem(SAVED_DEVICES_KEY)).toBe(storedBefore);
  });
});
