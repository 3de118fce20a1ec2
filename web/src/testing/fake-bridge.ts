// The unit tests' handle on the shell stand-in (fake-host.js, which the
// browser tests install too): handlers in place of fixed answers, and a wait
// until every invoke has been answered.
import { installFakeHost, type FakeHost } from "./fake-host.js";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

/** Thrown by a handler to answer with an error text. */
export class CommandError {
  constructor(readonly error: string) {}
}

export interface Posted {
  kind: string;
  [key: string]: unknown;
}

export class FakeBridge {
  readonly host: FakeHost;

  constructor() {
    this.host = installFakeHost();
    this.host.clearFiles();
  }

  /** Every message the page posted. */
  get posted(): Posted[] {
    return this.host.calls;
  }

  /** Answers `cmd` with the handler's value; a CommandError becomes an error answer. */
  on(cmd: string, handler: Handler): this {
    this.host.set(cmd, (args) =>
      Promise.resolve()
        .then(() => handler(args))
        .then(
          (data) => ({ data }),
          (err) => ({ error: err instanceof CommandError ? err.error : String(err) }),
        ),
    );
    return this;
  }

  /** Answers `cmd` with a fixed value. */
  answer(cmd: string, data: unknown): this {
    return this.on(cmd, () => data);
  }

  /** Answers `cmd` with an error text. */
  fail(cmd: string, error: string): this {
    return this.on(cmd, () => {
      throw new CommandError(error);
    });
  }

  invocations(cmd?: string): { cmd: string; args: Record<string, unknown> }[] {
    return this.host.invocations(cmd).map(({ cmd: name, args }) => ({ cmd: name, args }));
  }

  acks(): number[] {
    return this.posted.filter((m) => m.kind === "ack").map((m) => m.seq as number);
  }

  /** Sends an event as the host does; `fetch` sends only the payload's URL. */
  sendEvent(event: string, payload: unknown, fetch?: string): number {
    return this.host.event(event, payload, fetch);
  }

  sendChannel(id: number, message: unknown): void {
    this.host.channel(id, message);
  }

  /**
   * Resolves once every invoke so far has been answered and the page has
   * had a turn to handle the answers.
   */
  async idle(): Promise<void> {
    while (this.host.pending() > 0) await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
  }

  uninstall(): void {
    delete window.__QVL_MOCK__;
  }
}
