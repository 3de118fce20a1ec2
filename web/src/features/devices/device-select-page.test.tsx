import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "@/testing/fake-bridge";
import { memoryFiles } from "@/testing/memory-files";
import { renderApp } from "@/testing/render-app";
import { SAVED_DEVICES_KEY, useSavedDevices } from "./saved-devices-store";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
  useSavedDevices.setState({ devices: [] });
});
afterEach(() => bridge.uninstall());

const machines = {
  "192.168.1.30": { name: "Hat 3", serial_number: "8754029901081919", lan_address: "x" },
  "192.168.1.31": { name: "", serial_number: "86539499010B3E4E", lan_address: "x" },
  "192.168.1.32": { name: "<b>Hat 5</b>", serial_number: "1234", lan_address: "x" },
};
const routeState = () => (window.history.state as { usr?: unknown } | null)?.usr;

async function openPage() {
  renderApp("/select-device");
  return screen.findByRole("list", { name: "devices" });
}

describe("DeviceSelectPage", () => {
  it("lists discovered machines as text, asking get_devices with no extra addresses", async () => {
    bridge.answer("get_devices", machines);
    const list = await openPage();
    expect(within(list).getByText("Hat 3")).toBeInTheDocument();
    // A machine without a name is shown by its address; markup in a name stays text.
    expect(within(list).getByText("192.168.1.31", { selector: ".MuiListItemText-primary" })).toBeInTheDocument();
    expect(within(list).getByText("<b>Hat 5</b>")).toBeInTheDocument();
    expect(bridge.invocations("get_devices")).toEqual([{ cmd: "get_devices", args: { extraIps: [] } }]);
  });

  it("shows the empty text when nothing answers", async () => {
    bridge.answer("get_devices", {});
    await openPage();
    expect(screen.getByText("Keşfedilen cihaz yok.")).toBeInTheDocument();
  });

  it.each([
    ["a VNC machine", "Hat 3", "/vnc", { ip: "192.168.1.30" }, false],
    ["a legacy machine", "192.168.1.31", "/dashboard", { ip: "192.168.1.31", legacy: true }, true],
    ["any other machine", "<b>Hat 5</b>", "/dashboard", { ip: "192.168.1.32", legacy: false }, true],
  ])("routes %s by its serial number and saves it", async (_what, label, path, state, starts) => {
    bridge.answer("get_devices", machines).answer("start", null);
    const list = await openPage();
    await userEvent.click(within(list).getByText(label, { selector: ".MuiListItemText-primary" }));
    await waitFor(() => expect(window.location.pathname).toBe(path));
    expect(routeState()).toEqual(state);
    expect(bridge.invocations("start")).toEqual(starts ? [{ cmd: "start", args: { ip: state.ip } }] : []);
    expect(useSavedDevices.getState().devices.map((d) => d.ip)).toEqual([state.ip]);
  });

  it("keeps a machine saved and shows the error when start fails", async () => {
    bridge.answer("get_devices", machines).fail("start", "Bağlantı zaman aşımı");
    const list = await openPage();
    await userEvent.click(within(list).getByText("<b>Hat 5</b>"));
    expect(await screen.findByText("Bağlantı hatası: Bağlantı zaman aşımı")).toBeInTheDocument();
    expect(window.location.pathname).toBe("/select-device");
    expect(screen.getByText("Önceki Bağlanılanlar")).toBeInTheDocument();
  });

  it("hides the saved machines behind the spinner while discovery runs, and keeps the last result on an error", async () => {
    useSavedDevices.getState().touchDevice({ ip: "10.0.0.1", name: "Kayıtlı", serialNumber: "S1" });
    let release!: () => void;
    bridge.on("get_devices", () => new Promise((r) => (release = () => r(machines))));
    renderApp("/select-device");
    await waitFor(() => expect(release).toBeDefined());
    expect(screen.getByRole("progressbar", { name: "loading" })).toBeInTheDocument();
    expect(screen.queryByText("Kayıtlı")).toBeNull();
    expect(screen.getByRole("button", { name: "Yenile" })).toBeDisabled();
    act(() => release());
    expect(await screen.findByText("Kayıtlı")).toBeInTheDocument();

    bridge.fail("get_devices", "No iface found.");
    await userEvent.click(screen.getByRole("button", { name: "Yenile" }));
    await waitFor(() => expect(bridge.invocations("get_devices")).toHaveLength(2));
    expect(await screen.findByText("Hat 3")).toBeInTheDocument();
  });

  it("corrects a saved address: trimmed and plain, invalid refused, empty not savable", async () => {
    bridge.answer("get_devices", {});
    useSavedDevices.getState().touchDevice({ ip: "10.0.0.1", name: "", serialNumber: "S1" });
    await openPage();
    await userEvent.click(screen.getByRole("button", { name: "IP düzenle" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("IP Adresini Düzenle")).toBeInTheDocument();
    expect(within(dialog).getByText("S1")).toBeInTheDocument();
    const field = within(dialog).getByRole("textbox", { name: "IP" });
    expect(field).toHaveValue("10.0.0.1");

    await userEvent.clear(field);
    expect(within(dialog).getByRole("button", { name: "Kaydet" })).toBeDisabled();
    await userEvent.type(field, "192.168.1.256");
    await userEvent.click(within(dialog).getByRole("button", { name: "Kaydet" }));
    expect(within(dialog).getByText("Geçerli bir IPv4 adresi girin")).toBeInTheDocument();
    await userEvent.type(field, "{backspace}");
    expect(within(dialog).queryByText("Geçerli bir IPv4 adresi girin")).toBeNull();

    await userEvent.clear(field);
    await userEvent.type(field, "  192.168.001.025 {enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(useSavedDevices.getState().devices[0].ip).toBe("192.168.1.25");
  });

  it.each([
    ["an empty", ""],
    ["a blank", "   "],
  ])("refuses Enter in %s address field with the address text", async (_what, typed) => {
    bridge.answer("get_devices", {});
    useSavedDevices.getState().touchDevice({ ip: "10.0.0.1", name: "", serialNumber: "S1" });
    await openPage();
    await userEvent.click(screen.getByRole("button", { name: "IP düzenle" }));
    const dialog = await screen.findByRole("dialog");
    const field = within(dialog).getByRole("textbox", { name: "IP" });
    await userEvent.clear(field);
    await userEvent.type(field, `${typed}{enter}`);
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Geçerli bir IPv4 adresi girin");
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(useSavedDevices.getState().devices[0].ip).toBe("10.0.0.1");
  });

  it("forgets a machine at once; the heading and the export go with the last one", async () => {
    bridge.answer("get_devices", {});
    useSavedDevices.getState().touchDevice({ ip: "10.0.0.1", name: "Tek", serialNumber: "S1" });
    await openPage();
    expect(screen.getByRole("button", { name: "Dışa Aktar" })).toBeEnabled();
    await userEvent.click(screen.getByRole("button", { name: "Sil" }));
    expect(screen.queryByText("Önceki Bağlanılanlar")).toBeNull();
    expect(screen.getByRole("button", { name: "Dışa Aktar" })).toBeDisabled();
    expect(window.location.pathname).toBe("/select-device");
  });
});

describe("export and import from the device page", () => {
  it("round-trips the list through a file and reports the counts", async () => {
    bridge.answer("get_devices", {});
    const files = memoryFiles(bridge);
    const store = useSavedDevices.getState();
    store.touchDevice({ ip: "10.0.0.1", name: "A", serialNumber: "S1" });
    store.touchDevice({ ip: "10.0.0.2", name: "B", serialNumber: "S2" });
    const before = useSavedDevices.getState().devices;
    await openPage();

    await userEvent.click(screen.getByRole("button", { name: "Dışa Aktar" }));
    expect(await screen.findByText("Dışa aktarma tamamlandı (2 cihaz)")).toBeInTheDocument();
    expect(bridge.invocations("shell:dialog|save")[0].args).toEqual({
      defaultPath: "vantrel-laser-devices.json",
      filters: [{ name: "Vantrel Laser Devices", extensions: ["json"] }],
    });
    expect(files.get("/tmp/devices.json")!.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);

    act(() => useSavedDevices.setState({ devices: [] }));
    await userEvent.click(screen.getByRole("button", { name: "İçe Aktar" }));
    expect(await screen.findByText("2 cihaz başarıyla içe aktarıldı")).toBeInTheDocument();
    expect(useSavedDevices.getState().devices).toEqual(before);
  });

  it.each([
    ["a refused write", "Dışa Aktar", () => bridge.fail("write_bytes", "Permission denied (os error 13)"), "Dışa aktarma hatası: Permission denied (os error 13)"],
    ["a missing file", "İçe Aktar", () => bridge.fail("read_bytes", "No such file or directory (os error 2)"), "Dosya okunamadı: No such file or directory (os error 2)"],
    ["a file that is not JSON", "İçe Aktar", () => bridge.answer("read_bytes", [0x7b, 0x7b]), "Dosya formatı geçersiz (JSON parse hatası)"],
  ])("reports %s in the notice bar", async (_what, button, arrange, message) => {
    bridge.answer("get_devices", {});
    memoryFiles(bridge);
    arrange();
    useSavedDevices.getState().touchDevice({ ip: "10.0.0.1", name: "A", serialNumber: "S1" });
    await openPage();
    await userEvent.click(screen.getByRole("button", { name: button }));
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(useSavedDevices.getState().devices).toHaveLength(1);
  });

  it("imports the same file twice: the list stays as it was and the full count is reported again", async () => {
    bridge.answer("get_devices", {});
    memoryFiles(bridge);
    const store = useSavedDevices.getState();
    store.touchDevice({ ip: "10.0.0.1", name: "A", serialNumber: "S1" });
    store.touchDevice({ ip: "10.0.0.2", name: "B", serialNumber: "S2" });
    await openPage();
    await userEvent.click(screen.getByRole("button", { name: "Dışa Aktar" }));
    await screen.findByText("Dışa aktarma tamamlandı (2 cihaz)");
    act(() => useSavedDevices.getState().touchDevice({ ip: "10.0.0.3", name: "C", serialNumber: "S3" }));
    const before = useSavedDevices.getState().devices;

    for (let round = 1; round <= 2; round++) {
      await userEvent.click(screen.getByRole("button", { name: "İçe Aktar" }));
      await waitFor(() => expect(bridge.invocations("read_bytes")).toHaveLength(round));
      expect(await screen.findByText("2 cihaz başarıyla içe aktarıldı")).toBeInTheDocument();
      expect(useSavedDevices.getState().devices).toEqual(before);
    }
  });

  it("stops silently when a dialog is cancelled", async () => {
    bridge.answer("get_devices", {});
    memoryFiles(bridge, { save: null, open: null });
    useSavedDevices.getState().touchDevice({ ip: "10.0.0.1", name: "A", serialNumber: "S1" });
    await openPage();
    await userEvent.click(screen.getByRole("button", { name: "Dışa Aktar" }));
    await userEvent.click(screen.getByRole("button", { name: "İçe Aktar" }));
    await waitFor(() => expect(bridge.invocations("shell:dialog|open")).toHaveLength(1));
    expect(bridge.invocations("write_bytes")).toEqual([]);
    expect(bridge.invocations("read_bytes")).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("a device list the web view refuses to store", () => {
  const refuse = () =>
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
  const failure = "Cihaz listesi kaydedilemedi: The quota has been exceeded.";
  const stored = () => window.localStorage.getItem(SAVED_DEVICES_KEY);

  beforeEach(() => {
    bridge.answer("get_devices", {});
    useSavedDevices.getState().touchDevice({ ip: "10.0.0.1", name: "Kayıtlı", serialNumber: "S1" });
  });

  it("fails an import with the reason, keeping the list as it was", async () => {
    memoryFiles(bridge);
    await openPage();
    await userEvent.click(screen.getByRole("button", { name: "Dışa Aktar" }));
    await screen.findByText("Dışa aktarma tamamlandı (1 cihaz)");
    act(() => useSavedDevices.setState({ devices: [] }));
    const before = stored();
    refuse();
    await userEvent.click(screen.getByRole("button", { name: "İçe Aktar" }));
    expect(await screen.findByText(failure)).toBeInTheDocument();
    expect(screen.queryByText("1 cihaz başarıyla içe aktarıldı")).toBeNull();
    expect(useSavedDevices.getState().devices).toEqual([]);
    expect(stored()).toBe(before);
  });

  it("keeps the edit dialog open with the entry and the reason, the address unchanged", async () => {
    await openPage();
    await userEvent.click(screen.getByRole("button", { name: "IP düzenle" }));
    const dialog = await screen.findByRole("dialog");
    const field = within(dialog).getByRole("textbox", { name: "IP" });
    await userEvent.clear(field);
    const before = stored();
    refuse();
    await userEvent.type(field, "10.0.0.77{enter}");
    expect(within(dialog).getByRole("alert")).toHaveTextContent(failure);
    expect(field).toHaveValue("10.0.0.77");
    expect(useSavedDevices.getState().devices[0].ip).toBe("10.0.0.1");
    expect(stored()).toBe(before);
  });

  it("keeps a machine that Sil could not forget, and says why", async () => {
    await openPage();
    refuse();
    await userEvent.click(screen.getByRole("button", { name: "Sil" }));
    expect(await screen.findByText(failure)).toBeInTheDocument();
    expect(screen.getByText("Kayıtlı")).toBeInTheDocument();
    expect(useSavedDevices.getState().devices).toHaveLength(1);
  });

  // The page's own notice bar goes with the page: the reason must still be
  // on show where the connection led.
  it.each([
    ["a tosk machine", "/dashboard", "S9"],
    ["a VNC machine", "/vnc", "8754029901173496"],
  ])("connects %s it could not save, and the reason stays on show on %s", async (_, path, serial) => {
    bridge.answer("get_devices", { "192.168.1.40": { name: "Yeni", serial_number: serial, lan_address: "x" } }).answer("start", null);
    const list = await openPage();
    refuse();
    await userEvent.click(within(list).getByText("Yeni"));
    await waitFor(() => expect(window.location.pathname).toBe(path));
    await waitFor(() => expect(screen.queryByRole("list", { name: "devices" })).toBeNull());
    expect(screen.getByText(failure)).toBeInTheDocument();
    expect(useSavedDevices.getState().devices.map((d) => d.serialNumber)).toEqual(["S1"]);
  });
});

describe("NotFoundPage", () => {
  it("shows on an unknown path and goes one step back", async () => {
    bridge.answer("wifi_check", null);
    renderApp("/");
    act(() => window.history.pushState({}, "", "/no-such-page"));
    fireEvent(window, new PopStateEvent("popstate"));
    expect(await screen.findByText("Sayfa Bulunamadı")).toBeInTheDocument();
    vi.spyOn(window.history, "go");
    await userEvent.click(screen.getByRole("button", { name: "Geri" }));
    expect(window.history.go).toHaveBeenCalledWith(-1);
  });
});

