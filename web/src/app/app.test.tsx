import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "@/testing/fake-bridge";
import { renderApp } from "@/testing/render-app";
import { MAKER_URL } from "@/config/app-config";
import { SETTINGS_KEY } from "@/lib/ui-settings";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().answer("wifi_check", null).answer("get_devices", {}).answer("shell:opener|open_url", null);
});
afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

const themeButton = () => screen.getByRole("button", { name: /^(LUX|TENEBRIS)$/ });

describe("App", () => {
  it("starts in LUX, writes nothing until the theme is switched, then stores only the non-layout fields", async () => {
    renderApp("/");
    expect(await screen.findByText("Cihaz Bağlantı Tipi Seçin")).toBeInTheDocument();
    expect(themeButton()).toHaveAttribute("data-theme-name", "LUX");
    expect(window.localStorage.getItem(SETTINGS_KEY)).toBeNull();

    await userEvent.click(themeButton());
    expect(themeButton()).toHaveAttribute("data-theme-name", "TENEBRIS");
    const stored = JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!);
    expect(stored.themeName).toBe("TENEBRIS");
    for (const key of ["appBar", "footer", "layout", "bottomNavHidden", "lastLayout", "toastPosition"]) {
      expect(stored).not.toHaveProperty(key);
    }
  });

  it("comes back in the stored theme and shows the built-in version in the footer", async () => {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ themeName: "TENEBRIS", versionNo: "v9.9.9" }));
    renderApp("/");
    await waitFor(() => expect(themeButton()).toHaveAttribute("data-theme-name", "TENEBRIS"));
    expect(screen.getByRole("contentinfo")).toHaveTextContent("v3.0.0");
    expect(screen.queryByText(/v9\.9\.9/)).toBeNull();
    expect(screen.getByTestId("product-logo").querySelector("g")).toHaveAttribute("fill", "#fff");
  });

  it("keeps the current theme when local storage refuses the write", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderApp("/");
    await screen.findByText("Cihaz Bağlantı Tipi Seçin");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await userEvent.click(themeButton());
    expect(themeButton()).toHaveAttribute("data-theme-name", "LUX");
  });

  it("opens the maker's site through the shell and stays where it was", async () => {
    renderApp("/");
    await userEvent.click(await screen.findByRole("link", { name: "Brinhold" }));
    await waitFor(() => expect(bridge.invocations("shell:opener|open_url")).toEqual([{ cmd: "shell:opener|open_url", args: { url: MAKER_URL } }]));
    expect(window.location.pathname).toBe("/");
  });

  it("shows no context menu anywhere", async () => {
    renderApp("/");
    const notCancelled = fireEvent.contextMenu(await screen.findByText("Cihaz Bağlantı Tipi Seçin"));
    expect(notCancelled).toBe(false);
  });

  it.each(["/dashboard/no-such-child"])("%s shows the dashboard frame with an empty page area", async (path) => {
    renderApp(path);
    const main = await waitFor(() => {
      const el = document.querySelector("main.layout-page-content");
      if (!el) throw new Error("no page area");
      return el;
    });
    expect(main).toBeEmptyDOMElement();
    expect(screen.getByRole("button", { name: "Dosya Yükle" })).toBeInTheDocument();
    expect(screen.queryByText("Sayfa Bulunamadı")).toBeNull();
  });

  it("/vnc shows the VNC page inside the dashboard frame", async () => {
    renderApp("/vnc");
    expect(await screen.findByTestId("vnc-canvas")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Dosya Yükle" })).toBeInTheDocument();
  });

  it.each([
    ["/dashboard", "Cihaz ekranına bağlanılamadı. Lütfen bağlantınızı kontrol edin."],
    ["/dashboard/overview", "Cihaz ekranına bağlanılamadı. Lütfen bağlantınızı kontrol edin."],
  ])("%s without a machine shows the screen page's card and connects nothing", async (path, text) => {
    renderApp(path);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(bridge.invocations().filter((c) => c.cmd.startsWith("plugin:") || c.cmd === "connect_serial")).toEqual([]);
  });

  it("/dashboard/test shows the test heading", async () => {
    renderApp("/dashboard/test");
    expect(await screen.findByRole("heading", { level: 1, name: "Test" })).toBeInTheDocument();
  });

  it("shows the not-found page on the animated background for an unknown path", async () => {
    renderApp("/nowhere");
    expect(await screen.findByText("Sayfa Bulunamadı")).toBeInTheDocument();
    expect(document.querySelector(".background-pattern-canvas")).not.toBeNull();
  });

  it("alternates the background pattern every 30 s, starting with QUELT", async () => {
    vi.useFakeTimers();
    renderApp("/");
    const pattern = () => document.querySelector(".background-pattern")?.getAttribute("data-pattern");
    expect(pattern()).toBe("QUELT");
    await act(() => vi.advanceTimersByTimeAsync(29999));
    expect(pattern()).toBe("QUELT");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(pattern()).toBe("BRINHOLD");
    await act(() => vi.advanceTimersByTimeAsync(30000));
    expect(pattern()).toBe("QUELT");
  });
});
