// Installed after the mock bridge: scripted answers for the dashboard suites.
// window.__DASH__.script[cmd] is a list of answers used in turn, the last one
// repeating; an answer is {data}, {error}, optionally {delayMs}, or {hold: true}
// (kept until the test releases it). Every invoke is logged with the page's
// clock (Date.now(), which the page clock drives).
(() => {
  const mock = window.__QVL_MOCK__;
  if (!mock) return;
  const original = mock.postMessage.bind(mock);
  const dash = {
    script: {},
    log: [],
    held: [],
    seq: 5000,
    set(cmd, answers) {
      dash.script[cmd] = Array.isArray(answers) ? answers.slice() : [answers];
    },
    answer(id, answer) {
      if ("error" in answer) window.__QVL__.dispatch({ kind: "answer", id, ok: false, error: answer.error });
      else window.__QVL__.dispatch({ kind: "answer", id, ok: true, data: answer.data === undefined ? null : answer.data });
    },
    release(cmd, answer) {
      const i = dash.held.findIndex((h) => h.cmd === cmd);
      if (i < 0) return false;
      const [h] = dash.held.splice(i, 1);
      dash.answer(h.id, answer);
      return true;
    },
    event(event, payload) {
      window.__QVL__.dispatch({ kind: "event", seq: ++dash.seq, event, payload });
    },
    calls(cmd) {
      return dash.log.filter((c) => c.cmd === cmd);
    },
  };
  window.__DASH__ = dash;
  mock.postMessage = (text) => {
    const message = JSON.parse(text);
    if (message.kind === "invoke") {
      dash.log.push({ cmd: message.cmd, args: message.args, at: Date.now() });
      const queue = dash.script[message.cmd];
      if (queue && queue.length > 0) {
        const answer = queue.length > 1 ? queue.shift() : queue[0];
        if (answer.hold) dash.held.push({ id: message.id, cmd: message.cmd });
        else setTimeout(() => dash.answer(message.id, answer), answer.delayMs || 0);
        return;
      }
    }
    original(text);
  };
})();
