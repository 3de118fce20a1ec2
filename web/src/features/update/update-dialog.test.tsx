import { StrictMode } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppThemeProvider } from "@/lib/theme/app-theme-provider";
import { defaultSettings } from "@/lib/ui-settings";
import { CommandError, FakeBridge } from "@/testing/fake-bridge";
import { downloadPercent, UpdateDialog } from "./update-dialog";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const release = { handle: 4, version: "3.0.1", notes: "", date: null };

function renderDialog(strict = false) {
  const tree = (
    <AppThemeProvider settings={defaultSettings}>
      <UpdateDialog />
    </AppThemeProvider>
  );
  return render(strict ? <StrictMode>{tree}</StrictMode> : tree);
}

/** Holds the install's answer until the test releases it; hands out its channel id. */
function holdInstall() {
  let finish!: (ok: boolean, error?: string) => void;
  let channel = -1;
  bridge.on("shell:updater|download_and_install", (args) => {
    channel = (args.onEvent as { __channel: number }).__channel;
    return new Promise((resolve, reject) => {
      finish = (ok, error) => (ok ? resolve(null) : reject(new CommandError(error ?? "")));
    });
  });
  return {
    send: (message: unknown) => act(() => bridge.sendChannel(channel, message)),
    finish: (ok: boolean, error?: string) => act(async () => finish(ok, error)),
    started: () => waitFor(() => expect(channel).toBeGreaterThan(0)),
  };
}

const percentText = () => screen.getByText(/^İndiriliyor\.\.\. %/).textContent;
const barValue = () => screen.getByRole("progressbar").getAttribute("aria-valuenow");

describe("UpdateDialog", () => {
  it("shows nothing when there is no newer release, and checks once even under StrictMode", async () => {
    bridge.answer("shell:updater|check", null);
    renderDialog(true);
    await bridge.idle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.invocations("shell:updater|check")).toHaveLength(1);
  });

  it("shows nothing when the check fails, and writes it to the console", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.fail("shell:updater|check", "Could not resolve host");
    renderDialog();
    await bridge.idle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(log).toHaveBeenCalledWith("Update check failed:", "Could not resolve host");
  });

  it("offers the release: version line only for empty notes, several lines kept", async () => {
    bridge.answer("shell:updater|check", release);
    const { unmount } = renderDialog();
    expect(await screen.findByText("Güncelleme Mevcut")).toBeInTheDocument();
    expect(screen.getByText("Yeni sürüm:", { exact: false })).toHaveTextContent("Yeni sürüm: v3.0.1");
    expect(screen.getByText("v3.0.1").tagName).toBe("B");
    expect(screen.queryByTestId("update-notes")).toBeNull();
    expect(screen.getByRole("button", { name: "Daha Sonra" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Güncelle" })).toBeInTheDocument();
    unmount();

    bridge.answer("shell:updater|check", { ...release, notes: "Birinci satır\nİkinci satır" });
    renderDialog();
    const notes = await screen.findByTestId("update-notes");
    expect(notes.textContent).toBe("Birinci satır\nİkinci satır");
    expect(getComputedStyle(notes).whiteSpace).toBe("pre-line");
    expect(getComputedStyle(notes).opacity).toBe("0.7");
  });

  it("stays open on Escape and on a click outside; Daha Sonra closes it", async () => {
    bridge.answer("shell:updater|check", release);
    renderDialog();
    const dialog = await screen.findByRole("dialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    const backdrop = document.querySelector(".MuiBackdrop-root")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Daha Sonra" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.invocations("shell:updater|check")).toHaveLength(1);
  });

  it("downloads with the text and the bar moving together, no button, and ready only after the answer", async () => {
    bridge.answer("shell:updater|check", release);
    const install = holdInstall();
    renderDialog();
    await userEvent.click(await screen.findByRole("button", { name: "Güncelle" }));
    await install.started();
    expect(bridge.invocations("shell:updater|download_and_install")[0].args.handle).toBe(4);
    expect(percentText()).toBe("İndiriliyor... %0");
    expect(screen.queryAllByRole("button")).toHaveLength(0);

    install.send({ event: "started", contentLength: 1000 });
    install.send({ event: "progress", chunkLength: 333 });
    expect(percentText()).toBe("İndiriliyor... %33");
    expect(barValue()).toBe("33");
    install.send({ event: "progress", chunkLength: 333 });
    expect(percentText()).toBe("İndiriliyor... %67");
    expect(barValue()).toBe("67");
    // More than announced: never above 100.
    install.send({ event: "progress", chunkLength: 900 });
    expect(percentText()).toBe("İndiriliyor... %100");
    install.send({ event: "finished" });
    expect(percentText()).toBe("İndiriliyor... %100");
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expect(screen.getByText("Güncelleme Mevcut")).toBeInTheDocument();

    await install.finish(true);
    expect(await screen.findByText("Güncelleme Hazır")).toBeInTheDocument();
    expect(screen.getByText("Güncelleme kuruldu. Uygulamayı yeniden başlatın.")).toBeInTheDocument();
    expect(screen.getByTestId("update-ready-icon")).toBeInTheDocument();
    const restart = screen.getByRole("button", { name: "Yeniden Başlat" });
    expect(getComputedStyle(restart).backgroundColor).toBe("rgb(76, 175, 80)");
    bridge.answer("shell:process|restart", null);
    await userEvent.click(restart);
    await waitFor(() => expect(bridge.invocations("shell:process|restart")).toHaveLength(1));
  });

  it("keeps 0 % without a known size until the download ends", async () => {
    bridge.answer("shell:updater|check", release);
    const install = holdInstall();
    renderDialog();
    await userEvent.click(await screen.findByRole("button", { name: "Güncelle" }));
    await install.started();
    install.send({ event: "started", contentLength: null });
    install.send({ event: "progress", chunkLength: 5000 });
    expect(percentText()).toBe("İndiriliyor... %0");
    install.send({ event: "finished" });
    expect(percentText()).toBe("İndiriliyor... %100");
  });

  it("shows a failed install with Kapat only, and a failed restart in the same way", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answer("shell:updater|check", release);
    const install = holdInstall();
    const { unmount } = renderDialog();
    await userEvent.click(await screen.findByRole("button", { name: "Güncelle" }));
    await install.started();
    install.send({ event: "started", contentLength: 10 });
    await install.finish(false, "update signature is invalid");
    expect(await screen.findByText("Güncelleme hatası: update signature is invalid")).toBeInTheDocument();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Kapat"]);
    expect(log).toHaveBeenCalledWith("Update download failed:", "update signature is invalid");
    await userEvent.click(screen.getByRole("button", { name: "Kapat" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    unmount();

    bridge.answer("shell:updater|download_and_install", null);
    bridge.fail("shell:process|restart", "the path of the executable is not known");
    renderDialog();
    await userEvent.click(await screen.findByRole("button", { name: "Güncelle" }));
    await userEvent.click(await screen.findByRole("button", { name: "Yeniden Başlat" }));
    expect(await screen.findByText("Güncelleme hatası: the path of the executable is not known")).toBeInTheDocument();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Kapat"]);
  });

  it("clamps the percent", () => {
    expect([downloadPercent(0, 0), downloadPercent(5, 0), downloadPercent(1, 3), downloadPercent(5, 3), downloadPercent(-1, 3)]).toEqual([
      0, 0, 33, 100, 0,
    ]);
  });
});
