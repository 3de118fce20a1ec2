// A stand-in for the native shell, shared by the unit tests (installed by
// FakeBridge) and the browser tests (installed into every page before it
// loads, see e2e/support/browser.mjs). It answers invokes through
// window.__QVL__.dispatch as the host does, hands emitted events back to the
// page, keeps files in session storage (so they outlive a reload) and records
// every message the page posts.
//
// The function is handed to the browser as its source text: it must use
// nothing from outside its own body.
//
// An answer is {data}, {error}, either with {delayMs}, or {hold: true} (kept
// until the test releases it); a list of answers is used in turn, the last
// one repeating; in the unit tests an answer may also be a function of the
// arguments giving an answer or a promise of one.

/** Installs window.__QVL_MOCK__; `setup.commands` maps command names to answers. */
export function installFakeHost(setup = {}) {
  const FILES = "__qvl_mock_files";
  const answers = { "shell:updater|check": { data: null } };
  const calls = [];
  const log = [];
  const held = [];
  let seq = 0;
  let pending = 0;

  const dispatch = (message) => window.__QVL__.dispatch(message);
  const files = () => JSON.parse(sessionStorage.getItem(FILES) || "{}");

  const builtIn = {
    write_bytes(args) {
      const all = files();
      all[args.path] = args.bytes;
      sessionStorage.setItem(FILES, JSON.stringify(all));
      return { data: null };
    },
    read_bytes(args) {
      const content = files()[args.path];
      return content ? { data: content } : { error: "No such file or directory (os error 2)" };
    },
  };

  const settle = (id, answer) => {
    if (answer && "error" in answer) dispatch({ kind: "answer", id, ok: false, error: answer.error });
    else dispatch({ kind: "answer", id, ok: true, data: answer?.data === undefined ? null : answer.data });
  };

  const reply = (id, answer) => {
    if (answer.hold) {
      held.push({ id, cmd: answer.cmd });
      return;
    }
    pending++;
    setTimeout(() => {
      pending--;
      settle(id, answer);
    }, answer.delayMs || 0);
  };

  const answerFor = (cmd, args) => {
    const scripted = answers[cmd];
    if (Array.isArray(scripted)) return scripted.length > 1 ? scripted.shift() : scripted[0];
    if (typeof scripted === "function") return scripted(args);
    if (scripted) return scripted;
    if (builtIn[cmd]) return builtIn[cmd](args);
    // The shell's own text for a command nobody takes.
    return { error: `Command ${cmd} not found` };
  };

  const host = {
    calls,
    log,
    held,
    files,
    /** Answers `cmd` from now on with an answer or a list of answers. */
    set(cmd, answer) {
      answers[cmd] = Array.isArray(answer) ? answer.slice() : answer;
    },
    clearFiles() {
      sessionStorage.removeItem(FILES);
    },
    /** The invokes of `cmd` (every invoke without it): {id, cmd, args, at} with at = Date.now(). */
    invocations(cmd) {
      return log.filter((c) => cmd === undefined || c.cmd === cmd);
    },
    /** Answers the oldest held invoke of `cmd`; false when none is held. */
    release(cmd, answer) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) return false;
      const [h] = held.splice(i, 1);
      settle(h.id, answer);
      return true;
    },
    /** Sends an event as the host does; with `fetch` only the payload's URL. */
    event(event, payload, fetch) {
      const s = ++seq;
      dispatch(fetch ? { kind: "event", seq: s, event, fetch } : { kind: "event", seq: s, event, payload });
      return s;
    },
    channel(id, message) {
      dispatch({ kind: "channel", id, message });
    },
    /** Invokes posted and not answered yet, held ones not counted. */
    pending() {
      return pending;
    },
    postMessage(text) {
      const message = JSON.parse(text);
      calls.push(message);
      if (message.kind === "emit") {
        setTimeout(() => host.event(message.event, message.payload), 0);
        return;
      }
      if (message.kind !== "invoke") return;
      const { id, cmd } = message;
      const args = message.args ?? {};
      log.push({ id, cmd, args: message.args, at: Date.now() });
      const answer = answerFor(cmd, args);
      if (answer && typeof answer.then === "function") {
        pending++;
        answer.then(
          (a) => {
            pending--;
            reply(id, { ...a, cmd });
          },
          (err) => {
            pending--;
            reply(id, { error: String(err) });
          },
        );
      } else {
        reply(id, { ...answer, cmd });
      }
    },
  };

  for (const [cmd, answer] of Object.entries(setup.commands || {})) host.set(cmd, answer);
  window.__QVL_MOCK__ = host;
  return host;
}
