import { useCallback, useEffect, useRef } from "react";

export const LOGO_CLICKS = 5;
export const LOGO_RESET_MS = 1500;

/** Five clicks, none more than 1.5 s after the one before, call `onGesture`. */
export function useLogoGesture(onGesture: () => void): () => void {
  const count = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(onGesture);
  latest.current = onGesture;

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return useCallback(() => {
    count.current += 1;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (count.current >= LOGO_CLICKS) {
      count.current = 0;
      latest.current();
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      count.current = 0;
    }, LOGO_RESET_MS);
  }, []);
}
