// Installed into the page before it loads: a stand-in for the native shell.
// It answers invokes through window.__QVL__.dispatch as the host does, hands
// emitted events back to the page, keeps files in session storage (so they
// outlive a reload), and records every call.
// The test sets window.__QVL_MOCK_SETUP__ = {commands: {name: answer}} first;
// an answer is {data}, {error} or {data, delayMs}.
(() => {
  const setup = window.__QVL_MOCK_SETUP__ || {};
  const answers = Object.assign(
    {
      wifi_check: { data: null },
      wifi_permission_state: { data: "authorized" },
      get_wifi_ssids: { data: [] },
      get_devices: { data: {} },
      start: { data: null },
      "shell:opener|open_url": { data: null },
      "shell:dialog|save": { data: "/home/operator/vantrel-laser-devices.json" },
      "shell:dialog|open": { data: "/home/operator/vantrel-laser-devices.json" },
      "shell:updater|check": { data: null },
    },
    setup.commands || {},
  );
  const FILES = "__qvl_mock_files";
  const files = () => JSON.parse(sessionStorage.getItem(FILES) || "{}");
  const calls = [];
  let seq = 0;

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

  const dispatch = (message) => window.__QVL__.dispatch(message);

  window.__QVL_MOCK__ = {
    calls,
    set(cmd, answer) {
      answers[cmd] = answer;
    },
    files,
    postMessage(text) {
      const message = JSON.parse(text);
      calls.push(message);
      if (message.kind === "emit") {
        setTimeout(() => dispatch({ kind: "event", seq: ++seq, event: message.event, payload: message.payload }), 0);
        return;
      }
      if (message.kind !== "invoke") return;
      const answer =
        answers[message.cmd] || (builtIn[message.cmd] && builtIn[message.cmd](message.args)) || {
          error: `Command ${message.cmd} not found`,
        };
      setTimeout(() => {
        if ("error" in answer) dispatch({ kind: "answer", id: message.id, ok: false, error: answer.error });
        else dispatch({ kind: "answer", id: message.id, ok: true, data: answer.data === undefined ? null : answer.data });
      }, answer.delayMs || 0);
    },
  };
})();
