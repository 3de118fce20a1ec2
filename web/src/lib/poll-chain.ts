// A poll as a chain: each call is planned a fixed delay after the previous
// answer, so a slow answer never has a second call queued behind it.

/**
 * Calls `step` after `firstDelayMs` (at once by default), then again after
 * the delay that `next` gives for each answer, until `next` gives null or
 * the returned stop is called. A stopped chain clears its timer, and the
 * answer of a call still under way reaches nobody. `step` must not reject:
 * a command call's fault is handed back as a failed answer.
 */
export function pollChain<T>(step: () => Promise<T>, next: (answer: T) => number | null, firstDelayMs = 0): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = async () => {
    timer = null;
    const answer = await step();
    if (stopped) return;
    const delay = next(answer);
    if (delay !== null) timer = setTimeout(run, delay);
  };
  if (firstDelayMs > 0) timer = setTimeout(run, firstDelayMs);
  else void run();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
