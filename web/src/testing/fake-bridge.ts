// A stand-in for the native shell in unit tests: answers invokes through
// window.__QVL__.dispatch as the host would, records every message the page
// posts, and can send events (inline or as a payload to fetch).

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
  readonly posted: Posted[] = [];
  private handlers = new Map<string, Handler>();
  private seq = 0;
  private pending = 0;

  constructor() {
    window.__QVL_MOCK__ = { postMessage: (text: string) => this.receive(text) };
    // The shell's updater finds no release unless a test says otherwise.
    this.answer("shell:updater|check", null);
  }

  /** Answers `cmd` with the handler's value; a CommandError becomes an error answer. */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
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
    return this.posted
      .filter((m) => m.kind === "invoke" && (cmd === undefined || m.cmd === cmd))
      .map((m) => ({ cmd: m.cmd as string, args: m.args as Record<string, unknown> }));
  }

  acks(): number[] {
    return this.posted.filter((m) => m.kind === "ack").map((m) => m.seq as number);
  }

  /** Sends an event as the host does; `fetch` sends only the payload's URL. */
  sendEvent(event: string, payload: unknown, fetch?: string): number {
    const seq = ++this.seq;
    window.__QVL__!.dispatch(fetch ? { kind: "event", seq, event, fetch } : { kind: "event", seq, event, payload });
    return seq;
  }

  sendChannel(id: number, message: unknown): void {
    window.__QVL__!.dispatch({ kind: "channel", id, message });
  }

  /**
   * Resolves once every invoke so far has been answered and the page has
   * had a turn to handle the answers.
   */
  async idle(): Promise<void> {
    while (this.pending > 0) await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
  }

  uninstall(): void {
    delete window.__QVL_MOCK__;
  }

  private receive(text: string): void {
    const message = JSON.parse(text) as Posted;
    this.posted.push(message);
    if (message.kind === "emit") {
      // The host hands a page's event back to the page's own listeners.
      const { event, payload } = message as unknown as { event: string; payload: unknown };
      setTimeout(() => this.sendEvent(event, payload), 0);
      return;
    }
    if (message.kind !== "invoke") return;
    const id = message.id as number;
    const handler = this.handlers.get(message.cmd as string);
    this.pending++;
    const reply = (answer: object) =>
      setTimeout(() => {
        this.pending--;
        window.__QVL__!.dispatch({ kind: "answer", id, ...answer });
      }, 0);
    if (!handler) {
      reply({ ok: false, error: `command ${String(message.cmd)} not found` });
      return;
    }
    Promise.resolve()
      .then(() => handler((message.args ?? {}) as Record<string, unknown>))
      .then(
        (data) => reply({ ok: true, data: data === undefined ? null : data }),
        (err) => reply({ ok: false, error: err instanceof CommandError ? err.error : String(err) }),
      );
  }
}
