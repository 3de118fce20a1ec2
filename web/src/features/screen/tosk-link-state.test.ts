import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { publishToskLinkState, useHeardToskLinkState } from "./tosk-link-state";

describe("useHeardToskLinkState", () => {
  it("shows only what it heard itself: a state published before it listened stays unseen", () => {
    act(() => publishToskLinkState("connected"));
    const first = renderHook(({ listening }) => useHeardToskLinkState(listening), { initialProps: { listening: true } });
    expect(first.result.current).toBeNull();

    act(() => publishToskLinkState("connecting"));
    expect(first.result.current).toBe("connecting");
    act(() => publishToskLinkState("error"));
    expect(first.result.current).toBe("error");

    // Not listening, it keeps what it heard and takes nothing new.
    first.rerender({ listening: false });
    act(() => publishToskLinkState("connected"));
    expect(first.result.current).toBe("error");
    first.unmount();

    // A later indicator (another dashboard) starts blank.
    const later = renderHook(() => useHeardToskLinkState(true));
    expect(later.result.current).toBeNull();
    later.unmount();
  });
});
