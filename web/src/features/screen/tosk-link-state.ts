// The tosk screen page's connection state, for the app bar's quality
// indicator, which sits outside the page.
import { useEffect, useState } from "react";
import { create } from "zustand";
import type { ScreenConnectionState } from "./screen-session";

interface ToskLinkState {
  state: ScreenConnectionState | null;
}

// A zustand store tells its subscribers inside `setState`, so the indicator
// hears a state in the same task the page publishes it.
const useToskLinkStore = create<ToskLinkState>()(() => ({ state: null }));

/** Tells the indicator the tosk screen page's state. */
export function publishToskLinkState(state: ScreenConnectionState): void {
  useToskLinkStore.setState({ state });
}

/**
 * The last state published since `listening` turned true; null before the
 * first. The store's own value is not read: a dashboard without a tosk screen
 * (the VNC page) must not show the state an earlier page left.
 */
export function useHeardToskLinkState(listening: boolean): ScreenConnectionState | null {
  const [heard, setHeard] = useState<ScreenConnectionState | null>(null);
  useEffect(() => {
    if (!listening) return;
    return useToskLinkStore.subscribe(({ state }) => setHeard(state));
  }, [listening]);
  return heard;
}
