// The app bar's logo gesture asks the screen page beside it to open the laser
// settings panel.
import { useEffect, useRef } from "react";
import { create } from "zustand";

// Counts the requests; a page hears only those made while it listens, so one
// made on a page without the panel does not open it later.
const useRequestStore = create<{ count: number }>()(() => ({ count: 0 }));

/** Asks the screen page shown, if any, to open the laser settings panel. */
export function requestLaserSettings(): void {
  useRequestStore.setState(({ count }) => ({ count: count + 1 }));
}

/** Calls `onRequest` for each request while the caller is mounted, inside the gesture's own click. */
export function useLaserSettingsRequests(onRequest: () => void): void {
  const latest = useRef(onRequest);
  latest.current = onRequest;
  useEffect(() => useRequestStore.subscribe(() => latest.current()), []);
}
