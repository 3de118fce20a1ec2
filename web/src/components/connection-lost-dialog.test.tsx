import { screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeBridge } from "@/testing/fake-bridge";
import { renderApp } from "@/testing/render-app";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
});
afterEach(() => bridge.uninstall());

describe("ConnectionLostDialog", () => {
  it("is open by the time the page shows the lost link", async () => {
    bridge.fail("start_vnc", "connect timed out");
    // The first look at the page after the change, as an operator's eye or a test's query gets it.
    let openWhenShown: boolean | null = null;
    const observer = new MutationObserver(() => {
      if (openWhenShown !== null || !document.body.textContent?.includes("Bağlantı kesildi.")) return;
      openWhenShown = document.querySelector("dialog")?.open ?? false;
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    renderApp("/vnc", { ip: "10.1.2.3" });
    await waitFor(() => expect(openWhenShown).not.toBeNull());
    observer.disconnect();
    expect(openWhenShown).toBe(true);
    expect(screen.getByRole("button", { name: "Kapat" })).toBeInTheDocument();
  });
});
