import { StrictMode } from "react";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ThemeProvider } from "@mui/material/styles";
import { buildTheme } from "@/lib/theme/build-theme";
import { defaultSettings } from "@/lib/ui-settings";
import { FakeBridge, CommandError } from "@/testing/fake-bridge";
import { renderApp } from "@/testing/render-app";
import { VncPage } from "./vnc-page";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
});
afterEach(() => bridge.uninstall());

/** The whole front end at "/vnc" with the route state the device page sets. */
function openVnc(state: object) {
  return renderApp("/vnc", state);
}

describe("VncPage", () => {
  it("asks start_vnc for the route's address; an error answer shows the disconnect and the dialog", async () => {
    bridge.fail("start_vnc", "connect timed out");
    openVnc({ ip: "10.1.2.3" });
    expect(await screen.findByText("Bağlantı kesildi.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Kapat" })).toBeInTheDocument();
    expect(screen.queryByText("Cihaza bağlanılıyor...")).not.toBeInTheDocument();
    expect(screen.queryByText("connect timed out")).not.toBeInTheDocument();
    expect(bridge.invocations("start_vnc")).toEqual([{ cmd: "start_vnc", args: { ip: "10.1.2.3" } }]);
  });

  it("without an address calls nothing and keeps connecting", async () => {
    openVnc({});
    expect(await screen.findByText("Cihaza bağlanılıyor...")).toBeInTheDocument();
    await bridge.idle();
    expect(bridge.invocations("start_vnc")).toEqual([]);
  });

  // StrictMode runs the effect twice: the answer to the first, cleaned-up
  // run must not decide the page's state.
  it("ignores the answer of a start_vnc whose effect was cleaned up", async () => {
    let calls = 0;
    bridge.on("start_vnc", () => {
      if (++calls === 1) throw new CommandError("bağlantı iptal edildi");
      return null;
    });
    render(
      <StrictMode>
        <ThemeProvider theme={buildTheme(defaultSettings)}>
          <MemoryRouter initialEntries={[{ pathname: "/vnc", state: { ip: "10.1.2.3" } }]}>
            <Routes>
              <Route path="/vnc" element={<VncPage />} />
            </Routes>
          </MemoryRouter>
        </ThemeProvider>
      </StrictMode>,
    );
    await waitFor(() => expect(calls).toBe(2));
    await bridge.idle();
    await waitFor(() => expect(screen.queryByText("Cihaza bağlanılıyor...")).not.toBeInTheDocument());
    expect(screen.queryByText("Bağlantı kesildi.")).not.toBeInTheDocument();
  });

  it("sends what the canvas sees: a release outside it is not sent, the next move carries the new mask", async () => {
    bridge.answer("start_vnc", null);
    openVnc({ ip: "10.1.2.3" });
    const canvas = await screen.findByTestId("vnc-canvas");
    const around: string[] = [];
    const seen = (event: Event) => around.push(event.type);
    const types = ["mousedown", "mousemove", "mouseup"];
    for (const type of types) document.body.addEventListener(type, seen);
    const sent = () =>
      bridge.posted.filter((m) => m.kind === "emit" && m.event === "mouse-event").map((m) => m.payload);

    // jsdom lays nothing out: the canvas's box is at 0,0, offsets are client positions
    const pressKept = fireEvent.mouseDown(canvas, { clientX: 10, clientY: 20, button: 0, buttons: 1 });
    const moveKept = fireEvent.mouseMove(canvas, { clientX: 15, clientY: 25, buttons: 1 });
    fireEvent.mouseUp(document.body, { clientX: 2000, clientY: 900, button: 0, buttons: 0 });
    fireEvent.mouseMove(canvas, { clientX: 30, clientY: 40, buttons: 0 });
    fireEvent.mouseDown(canvas, { clientX: 31, clientY: 41, button: 2, buttons: 2 });
    const releaseKept = fireEvent.mouseUp(canvas, { clientX: 31, clientY: 41, button: 2, buttons: 0 });

    await waitFor(() => expect(sent()).toHaveLength(5));
    expect(sent()).toEqual([
      { offset_x: 10, offset_y: 20, buttons: 1 },
      { offset_x: 15, offset_y: 25, buttons: 1 },
      { offset_x: 30, offset_y: 40, buttons: 0 },
      { offset_x: 31, offset_y: 41, buttons: 2 },
      { offset_x: 31, offset_y: 41, buttons: 0 },
    ]);
    // a press keeps its default action, a move and a release do not; none reaches the page around
    expect([pressKept, moveKept, releaseKept]).toEqual([true, false, false]);
    expect(around).toEqual(["mouseup"]);
    for (const type of types) document.body.removeEventListener(type, seen);
  });
});
