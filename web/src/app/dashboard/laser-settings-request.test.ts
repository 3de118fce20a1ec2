import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { requestLaserSettings, useLaserSettingsRequests } from "./laser-settings-request";

describe("laser settings requests", () => {
  it("reach each listener once, inside the call, and only while it is mounted", () => {
    requestLaserSettings();
    const first = vi.fn();
    const second = vi.fn();
    const a = renderHook(() => useLaserSettingsRequests(first));
    const b = renderHook(() => useLaserSettingsRequests(second));
    expect(first).not.toHaveBeenCalled();

    requestLaserSettings();
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);

    a.unmount();
    requestLaserSettings();
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    b.unmount();
  });
});
