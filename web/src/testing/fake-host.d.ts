// Types of fake-host.js, the shell stand-in shared with the browser tests.

export type FakeAnswer =
  | { data?: unknown; delayMs?: number }
  | { error: string; delayMs?: number }
  | { hold: true };

export type FakeScript = FakeAnswer | FakeAnswer[] | ((args: Record<string, unknown>) => FakeAnswer | Promise<FakeAnswer>);

export interface FakeInvocation {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export interface FakeHost {
  readonly calls: { kind: string; [key: string]: unknown }[];
  readonly log: FakeInvocation[];
  files(): Record<string, number[]>;
  set(cmd: string, answer: FakeScript): void;
  clearFiles(): void;
  invocations(cmd?: string): FakeInvocation[];
  release(cmd: string, answer: FakeAnswer): boolean;
  event(event: string, payload: unknown, fetch?: string): number;
  channel(id: number, message: unknown): void;
  pending(): number;
  postMessage(text: string): void;
}

export function installFakeHost(setup?: { commands?: Record<string, FakeScript> }): FakeHost;
