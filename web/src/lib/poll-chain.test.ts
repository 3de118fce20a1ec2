import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pollChain } from "./poll-chain";

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

/** A step whose calls are answered by the test; records when each call was made. */
function heldStep() {
  const calledAt: number[] = [];
  const answers: ((value: string) => void)[] = [];
  const step = () => {
    calledAt.push(Date.now());
    return new Promise<string>((resolve) => answers.push(resolve));
  };
  /** Answers the oldest open call and lets the chain take it. */
  const answer = async (value: string) => {
    answers.shift()!(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { step, calledAt, answer, open: () => answers.length };
}

describe("pollChain", () => {
  it.each([
    ["at once", 0, 0],
    ["after the first delay", 1000, 1000],
  ])("calls first %s, then each time the given delay after the answer, not after the call", async (_, first, firstAt) => {
    const { step, calledAt, answer } = heldStep();
    pollChain(step, () => 500, first);
    await vi.advanceTimersByTimeAsync(firstAt);
    expect(calledAt).toEqual([firstAt]);
    // A slow answer: nothing is called while it is under way.
    await vi.advanceTimersByTimeAsync(2000);
    expect(calledAt).toEqual([firstAt]);
    await answer("a");
    await vi.advanceTimersByTimeAsync(499);
    expect(calledAt).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calledAt).toEqual([firstAt, firstAt + 2500]);
  });

  it("hands every answer to next, which picks the next delay or ends the chain", async () => {
    const { step, calledAt, answer, open } = heldStep();
    const seen: string[] = [];
    pollChain(step, (a) => {
      seen.push(a);
      return a === "done" ? null : a === "slow" ? 3000 : 100;
    });
    await answer("slow");
    await vi.advanceTimersByTimeAsync(3000);
    await answer("fast");
    await vi.advanceTimersByTimeAsync(100);
    await answer("done");
    await vi.advanceTimersByTimeAsync(10000);
    expect(seen).toEqual(["slow", "fast", "done"]);
    expect(calledAt).toEqual([0, 3000, 3100]);
    expect(open()).toBe(0);
  });

  it("stopped while it waits, calls nothing more", async () => {
    const { step, calledAt, answer } = heldStep();
    const stop = pollChain(step, () => 500);
    await answer("a");
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calledAt).toEqual([0]);
    // Stopped before its first delay ran out: never called.
    const late = heldStep();
    pollChain(late.step, () => 500, 1000)();
    await vi.advanceTimersByTimeAsync(5000);
    expect(late.calledAt).toEqual([]);
  });

  it("stopped while a call is under way, keeps that call's answer from next and plans nothing", async () => {
    const { step, calledAt, answer } = heldStep();
    const next = vi.fn(() => 500);
    const stop = pollChain(step, next);
    stop();
    await answer("late");
    await vi.advanceTimersByTimeAsync(5000);
    expect(next).not.toHaveBeenCalled();
    expect(calledAt).toEqual([0]);
  });
});
