import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "@/testing/fake-bridge";
import { renderApp } from "@/testing/render-app";
import { PERMISSION_MESSAGES } from "./wifi-select-page";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().answer("get_devices", {}).answer("wifi_permission_state", "authorized");
});
afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

describe("ConnectionTypePage", () => {
  it.each([
    ["succeeds", true],
    ["fails", false],
  ])("enables the Wi-Fi tile only when wifi_check %s; Yerel Ağ always works", async (_what, ok) => {
    if (ok) bridge.answer("wifi_check", null);
    else bridge.fail("wifi_check", "unsupported");
    renderApp("/");
    expect(await screen.findByText("Cihaz Bağlantı Tipi Seçin")).toBeInTheDocument();
    const wifi = screen.getByRole("button", { name: "Kablosuz Ağ" });
    await waitFor(() => expect(bridge.invocations("wifi_check")).toHaveLength(1));
    if (ok) await waitFor(() => expect(wifi).toBeEnabled());
    else {
      await act(() => bridge.idle());
      expect(wifi).toBeDisabled();
    }
    await userEvent.click(screen.getByRole("button", { name: "Yerel Ağ" }));
    expect(window.location.pathname).toBe("/select-device");
  });
});

describe("WifiSelectPage", () => {
  it("shows each network with its signal icon and text", async () => {
    bridge.answer("get_wifi_ssids", [
      { ssid: "QVL-66", signal: 66 },
      { ssid: "QVL-65", signal: 65 },
      { ssid: "QVL-33", signal: 33 },
      { ssid: "QVL-32", signal: 32 },
    ]);
    renderApp("/select-wifi-connection");
    const list = await screen.findByRole("list", { name: "networks" });
    const icon = (ssid: string) => within(within(list).getByText(ssid).closest("div[role=button]") as HTMLElement).getByTestId(/signal-/);
    expect(icon("QVL-66")).toHaveAttribute("data-testid", "signal-full");
    expect(icon("QVL-65")).toHaveAttribute("data-testid", "signal-two");
    expect(icon("QVL-33")).toHaveAttribute("data-testid", "signal-two");
    expect(icon("QVL-32")).toHaveAttribute("data-testid", "signal-one");
    expect(within(list).getByText("Sinyal: %66")).toBeInTheDocument();
  });

  it.each([
    ["an empty scan", () => bridge.answer("get_wifi_ssids", []), "Hiç WiFi cihazı bulunamadı."],
    ["a failed scan", () => bridge.fail("get_wifi_ssids", "Os error: Arabirim yok (0x0000139F)"), "Os error: Arabirim yok (0x0000139F)"],
    ["a missing command", () => undefined, "Command get_wifi_ssids not found"],
  ])("shows the right text after %s", async (_what, arrange, text) => {
    arrange();
    renderApp("/select-wifi-connection");
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it.each([
    ["services_disabled", PERMISSION_MESSAGES.services_disabled],
    ["denied", PERMISSION_MESSAGES.denied],
    ["restricted", "Konum izni doğrulanamadı."],
  ])("shows the message of the state %s with the settings button", async (state, message) => {
    bridge.answer("wifi_permission_state", state).answer("open_location_settings", null);
    renderApp("/select-wifi-connection");
    expect(await screen.findByText(message)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Ayarları Aç" }));
    await waitFor(() => expect(bridge.invocations("open_location_settings")).toHaveLength(1));
    expect(bridge.invocations("get_wifi_ssids")).toEqual([]);
  });

  it("waits for a pending permission and lists the networks once it is granted", async () => {
    vi.useFakeTimers();
    let reads = 0;
    bridge
      .on("wifi_permission_state", () => (++reads < 4 ? "not_determined" : "authorized"))
      .answer("wifi_check", null)
      .answer("get_wifi_ssids", [{ ssid: "QVL-1", signal: 90 }]);
    renderApp("/select-wifi-connection");
    for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByText("QVL-1")).toBeInTheDocument();
    expect(reads).toBe(4);
    expect(bridge.invocations("wifi_check")).toHaveLength(1);
  });

  it("gives up after 30 re-reads of a pending permission", async () => {
    vi.useFakeTimers();
    bridge.answer("wifi_permission_state", "not_determined").answer("wifi_check", null);
    renderApp("/select-wifi-connection");
    for (let i = 0; i < 35; i++) await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByText(PERMISSION_MESSAGES.not_determined)).toBeInTheDocument();
    expect(bridge.invocations("wifi_permission_state")).toHaveLength(31);
    expect(screen.getByRole("button", { name: "Yenile" })).toBeEnabled();
  });

  it("joins a machine network on a click and moves on to the device page", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    let joined!: () => void;
    bridge
      .answer("get_wifi_ssids", [{ ssid: "Quelt_A1", signal: 74 }])
      .on("connect_wifi", () => new Promise((resolve) => (joined = () => resolve(null))));
    renderApp("/select-wifi-connection");
    const list = await screen.findByRole("list", { name: "networks" });
    expect(within(list).getByText("Sinyal: %74")).toBeInTheDocument();
    await userEvent.click(within(list).getByText("Quelt_A1"));
    await waitFor(() => expect(joined).toBeDefined());
    expect(bridge.invocations("connect_wifi")).toEqual([{ cmd: "connect_wifi", args: { ssid: "Quelt_A1" } }]);
    expect(window.location.pathname).toBe("/select-wifi-connection"); // still waiting for the join
    act(() => joined());
    await waitFor(() => expect(window.location.pathname).toBe("/select-device"));
    expect(screen.queryByText(/WiFi bağlantı hatası/)).toBeNull();
  });

  it("runs one join at a time, shows a failed one as a toast, and still moves on", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    let fail!: () => void;
    bridge
      .answer("get_wifi_ssids", [{ ssid: "QVL-1", signal: 90 }])
      .on("connect_wifi", () => new Promise((_, reject) => (fail = () => reject("Os error: Erişim engellendi (0x00000005)"))));
    renderApp("/select-wifi-connection");
    const row = await screen.findByText("QVL-1");
    await userEvent.click(row);
    await userEvent.click(row);
    await waitFor(() => expect(fail).toBeDefined());
    expect(bridge.invocations("connect_wifi")).toEqual([{ cmd: "connect_wifi", args: { ssid: "QVL-1" } }]);
    act(() => fail());
    expect(await screen.findByText("WiFi bağlantı hatası: Os error: Erişim engellendi (0x00000005)")).toBeInTheDocument();
    await waitFor(() => expect(window.location.pathname).toBe("/select-device"));
    expect(log).toHaveBeenCalledWith("Selected WiFi device:", "QVL-1");
    expect(document.querySelector(".Toastify__toast-container--top-left")).not.toBeNull();
  });

  it("goes back to the start page", async () => {
    bridge.answer("get_wifi_ssids", []).answer("wifi_check", null);
    renderApp("/select-wifi-connection");
    await userEvent.click(await screen.findByRole("button", { name: "Geri" }));
    expect(await screen.findByText("Cihaz Bağlantı Tipi Seçin")).toBeInTheDocument();
  });
});
