import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "@/testing/fake-bridge";
import { renderApp } from "@/testing/render-app";

// The built-in access code; a build with another one sets QVL_TEST_ACCESS_CODE, as for the browser tests.
const ACCESS_CODE = process.env.QVL_TEST_ACCESS_CODE || "4862";
const DEVICE = { device_name: "127.0.0.7", width: 1280, height: 800, codec: "h264" };
const STATUS = {
  pump: true, power: 40, frequence: 30, pulse_width: 100, mo: true, pa: false, red: true, red_power: 55,
  optical_temp: 40.1, tec_temp: 25.04, laser_times: 65, red_times: 1501,
  d0: true, d1: false, d2: true, d3: false, d4: false, d5: false, d6: false, d7: true,
};
const NO_ALARMS = {
  optical_temp_ot: false, board_temp_ot: false, pre_current_low: false, seed_tec: false,
  seed_pulse_lose: false, power_supply_low: false, optical_temp_lt: false, board_temp_lt: false,
};

let bridge: FakeBridge;
beforeEach(() => {
  // The stream needs WebCodecs to connect; no frame is sent, so nothing is decoded.
  vi.stubGlobal("VideoDecoder", class {});
  bridge = new FakeBridge();
  for (const c of ["disconnect_device", "inject_touch", "inject_hid_keyboard", "create_uhid_keyboard"]) bridge.answer(`plugin:tosk|${c}`, null);
  bridge
    .answer("plugin:tosk|connect_device", DEVICE)
    .answer("shell:window|set_size", null)
    // The status bar's link stays connecting, so every laser command comes from the panel.
    .on("connect_serial", () => new Promise(() => {}))
    .answer("get_laser_status", STATUS)
    .answer("get_inside_control", { mo: true, pa: false, power: true, freq: true, pw: true })
    .answer("get_laser_sn", "JPT-M7-2026-0042")
    .answer("get_ext_config", { fan_speed_control: true, strengthen_model: false })
    .answer("get_preferred_way", "laser_red")
    .answer("get_alarm_record", [])
    .answer("get_alarm_status", NO_ALARMS);
});
afterEach(() => {
  bridge.uninstall();
  vi.unstubAllGlobals();
});

async function openDashboard() {
  const view = renderApp("/dashboard", { ip: "127.0.0.7", legacy: false });
  await waitFor(() => expect(bridge.invocations("plugin:tosk|connect_device")).toHaveLength(1));
  await screen.findByTestId("screen-canvas");
  return view;
}

async function openUnlockedPanel() {
  for (let i = 0; i < 5; i++) await userEvent.click(screen.getByTestId("app-bar-logo"));
  const code = await screen.findByLabelText("Şifre");
  await userEvent.type(code, `${ACCESS_CODE}{enter}`);
  await userEvent.click(await screen.findByRole("button", { name: "Lazer Ayarları" }));
  return screen.findByTestId("laser-settings");
}

describe("dashboard", () => {
  it("grades the link in the app bar once the tosk page reports its state", async () => {
    await openDashboard();
    const tile = await screen.findByTestId("connection-quality");
    await waitFor(() => expect(within(tile).getByText("İyi")).toBeInTheDocument());
  });

  it("ends the ripple's timer when the canvas goes away", async () => {
    const view = await openDashboard();
    const timers = vi.spyOn(globalThis, "setTimeout");
    const cleared = vi.spyOn(globalThis, "clearTimeout");
    fireEvent.mouseDown(screen.getByTestId("screen-canvas"), { clientX: 10, clientY: 10 });
    expect(await screen.findByTestId("screen-ripple")).toBeInTheDocument();
    const ripple = timers.mock.results.filter((_r, i) => timers.mock.calls[i][1] === 400).at(-1);
    expect(ripple).toBeDefined();
    view.unmount();
    expect(cleared).toHaveBeenCalledWith(ripple!.value);
  });
});

describe("laser settings panel", () => {
  it("keeps a wrong access code in the field, marked, for the operator to correct", async () => {
    await openDashboard();
    for (let i = 0; i < 5; i++) await userEvent.click(screen.getByTestId("app-bar-logo"));
    const code = await screen.findByLabelText("Şifre");
    await userEvent.type(code, "0000{enter}");
    expect(await screen.findByText("Yanlış şifre")).toBeInTheDocument();
    expect(code).toHaveValue("0000");
    await userEvent.type(code, "{backspace}");
    expect(screen.queryByText("Yanlış şifre")).toBeNull();
  });

  it("keeps a refused setpoint as entered, so SET can send it again", async () => {
    await openDashboard();
    const settings = await openUnlockedPanel();
    const field = within(settings).getByRole("textbox", { name: "Power" });
    await waitFor(() => expect(field).toHaveValue("40"));
    await userEvent.clear(field);
    await userEvent.type(field, "55");
    const set = within(screen.getByTestId("param-Power")).getByRole("button", { name: "SET" });

    bridge.fail("set_power_percent", "Power: Response timeout.");
    await userEvent.click(set);
    expect(await screen.findByText("Power: Response timeout.")).toBeInTheDocument();
    expect(field).toHaveValue("55");

    bridge.answer("set_power_percent", null);
    await userEvent.click(set);
    expect(await screen.findByText("Power ayarlandı")).toBeInTheDocument();
    expect(bridge.invocations("set_power_percent").map((c) => c.args)).toEqual([{ value: 55 }, { value: 55 }]);
  });
});
