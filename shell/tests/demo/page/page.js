// The demo page: a minimal client of the shell's bridge protocol and the
// checks of the window test and the bridge benchmark.

const pending = new Map();
const listeners = new Map();
let nextId = 1;
let delivery = Promise.resolve();
// Where a fetched event's time goes (the benchmark reports it).
const timing = { head: 0, fetch: 0, parse: 0, n: 0 };
// Bodies that went by the page link (our part of the web process), not by fetch.
const linked = { taken: 0, sent: 0 };

function post(message) {
  window.webkit.messageHandlers.qvl.postMessage(JSON.stringify(message));
}

function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    post({ kind: "invoke", id, cmd, args });
  });
}

// An invoke whose byte arrays go as bytes: a POST of header and arrays
// (shell/bridge.hpp); the answer comes as every answer does.
function invokeBytes(cmd, args) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const blobs = [];
    const chunks = [];
    let at = 0;
    const plain = {};
    for (const [k, v] of Object.entries(args)) {
      if (v instanceof Uint8Array) {
        plain[k] = { __bytes: blobs.length };
        blobs.push([at, v.byteLength]);
        chunks.push(v);
        at += v.byteLength;
      } else {
        plain[k] = v;
      }
    }
    const header = new TextEncoder().encode(JSON.stringify({ kind: "invoke", id, cmd, args: plain, blobs }));
    const head = new Uint8Array(4 + header.byteLength);
    new DataView(head.buffer).setUint32(0, header.byteLength, true);
    head.set(header, 4);
    // Handed over whole where the web process has our part (the page link).
    if (window.__QVL_SHM__ && window.__QVL_SHM__.send(head, ...chunks)) {
      linked.sent++;
      return;
    }
    // One buffer: a body of Blob parts crashed this engine (2.50) when read.
    const body = new Uint8Array(head.byteLength + at);
    body.set(head, 0);
    let off = head.byteLength;
    for (const c of chunks) {
      body.set(c, off);
      off += c.byteLength;
    }
    fetch("/__invoke", { method: "POST", body }).then((r) => {
      if (r.status !== 204) {
        pending.delete(id);
        reject(`POST ${r.status}`);
      }
    }, (err) => {
      pending.delete(id);
      reject(String(err));
    });
  });
}

function listen(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => listeners.get(event).delete(fn);
}

function deliver(event, seq, payload) {
  for (const fn of listeners.get(event) ?? []) fn({ event, id: seq, payload });
}

// A batch's fetched body: each part's JSON text and byte arrays, then an
// index, its length and "QVL1" (shell/bridge.hpp). Byte arrays become
// Uint8Array views of the body.
function readParts(buf) {
  const dv = new DataView(buf);
  const n = dv.getUint32(buf.byteLength - 8, true);
  const dec = new TextDecoder();
  const index = JSON.parse(dec.decode(new Uint8Array(buf, buf.byteLength - 8 - n, n)));
  return index.parts.map((p) => {
    const text = dec.decode(new Uint8Array(buf, p.text[0], p.text[1]));
    if (!p.blobs.length) return JSON.parse(text);
    return JSON.parse(text, (k, v) =>
      v && typeof v === "object" && typeof v.__bytes === "number" && Object.keys(v).length === 1
        ? new Uint8Array(buf, p.blobs[v.__bytes][0], p.blobs[v.__bytes][1]) : v);
  });
}

function handle(m, parts) {
  const value = (inline) => ("part" in m ? parts[m.part] : inline);
  if (m.kind === "answer") {
    const p = pending.get(m.id);
    pending.delete(m.id);
    if (p) (m.ok ? p.resolve(value(m.data)) : p.reject(value(m.error)));
  } else if (m.kind === "event") {
    deliver(m.event, m.seq, value(m.payload));
  }
}

window.__QVL__ = {
  dispatch(batch) {
    const t0 = performance.now();
    // The parts of a body that has arrived, and where its time went.
    const parse = (buf) => {
      const t1 = performance.now();
      const parts = readParts(buf);
      timing.fetch += t1 - t0;
      timing.parse += performance.now() - t1;
      timing.n++;
      return parts;
    };
    const taken = () => {
      const buf = window.__QVL_SHM__ ? window.__QVL_SHM__.take(batch.take) : null;
      if (!(buf instanceof ArrayBuffer)) throw new Error(`payload ${batch.take} was not handed over`);
      linked.taken++;
      return parse(buf);
    };
    const body = typeof batch.take === "string"
      ? Promise.resolve().then(taken)
      : typeof batch.fetch === "string"
      ? fetch(batch.fetch).then((r) => {
        timing.head += performance.now() - t0;
        return r.arrayBuffer();
      }).then(parse)
      : Promise.resolve([]);
    delivery = delivery.then(async () => {
      let parts = [];
      try {
        parts = await body;
      } finally {
        // Acknowledged on arrival, before the listeners run.
        const seqs = batch.messages.filter((m) => m.kind === "event").map((m) => m.seq);
        if (seqs.length) post({ kind: "ack", seq: Math.max(...seqs) });
      }
      for (const m of batch.messages) handle(m, parts);
    });
  },
};
// The host sends nothing before the page says it takes dispatches.
post({ kind: "ready" });

function report(name, ok, detail = "") {
  return invoke("e2e_report", { name, ok, detail: String(detail).replace(/\s+/g, " ").slice(0, 300) });
}

async function check(name, fn) {
  try {
    const detail = await fn();
    await report(name, true, detail ?? "");
  } catch (err) {
    await report(name, false, err instanceof Error ? err.message : err);
  }
}

function expect(cond, text) {
  if (!cond) throw new Error(text);
}

function nextEvent(event) {
  return new Promise((resolve) => {
    const off = listen(event, (e) => {
      off();
      resolve(e);
    });
  });
}

async function e2e() {
  if (location.pathname === "/select-device") {
    const entry = document.getElementById("root")?.dataset.entry;
    await check("route-select-device", () => {
      expect(entry === "shell-demo-entry", "the entry page was not served");
      return location.href;
    });
    await report("done", true, "");
    return;
  }
  await check("answer", async () => {
    const v = await invoke("e2e_echo", { value: "ğüş \u2028 ok" });
    expect(v === "ğüş \u2028 ok", `echo gave ${JSON.stringify(v)}`);
  });
  await check("answer-fetched", async () => {
    const small = await invoke("e2e_large_answer", { size: 10 });
    const large = await invoke("e2e_large_answer", { size: 100000 });
    expect(small.text === "ğüşiöç \u2028 end" && small.fill.length === 10, JSON.stringify(small).slice(0, 80));
    expect(large.text === small.text && large.n === 100000 && large.fill === "q".repeat(100000), "payload differs");
    try {
      await invoke("e2e_large_answer", { size: 100000, fail: true });
    } catch (err) {
      expect(err === `failed: ${"q".repeat(100000)}`, `rejected with ${String(err).slice(0, 80)}`);
      return "same as inline";
    }
    throw new Error("the large error did not reject");
  });
  await check("bytes-round-trip", async () => {
    const every = new Uint8Array(256 * 3);
    for (let i = 0; i < every.length; i++) every[i] = i % 256;
    for (const sent of [every, new Uint8Array(0)]) {
      const got = await invokeBytes("e2e_bytes_echo", { bytes: sent });
      expect(got.binary === true, "the bytes did not come as bytes");
      expect(got.bytes instanceof Uint8Array, `answered with ${Object.prototype.toString.call(got.bytes)}`);
      expect(got.bytes.length === sent.length && got.bytes.every((b, i) => b === sent[i]), "the bytes differ");
    }
    return "0-255 and empty";
  });
  await check("page-link", async () => {
    const l = window.__QVL_SHM__;
    expect(l && typeof l.take === "function" && typeof l.send === "function", "the page has no link");
    // Large enough to be handed over both ways (smaller bodies are fetched).
    const large = new Uint8Array(768 * 1024);
    for (let i = 0; i < large.length; i++) large[i] = (i * 7) & 0xff;
    const got = await invokeBytes("e2e_bytes_echo", { bytes: large });
    expect(got.bytes instanceof Uint8Array && got.bytes.length === large.length &&
      got.bytes.every((b, i) => b === large[i]), "the large bytes differ");
    expect(linked.taken > 0 && linked.sent > 0, `${linked.taken} bodies taken, ${linked.sent} sent`);
    expect(l.take("no-such-token") === null, "an unknown token gave a body");
    return `${linked.taken} bodies taken, ${linked.sent} sent`;
  });
  await check("event-inline", async () => {
    const got = nextEvent("demo-event");
    await invoke("e2e_emit", { event: "demo-event", size: 10 });
    const e = await got;
    expect(e.payload.n === 10 && e.payload.text === "ğüşiöç \u2028 end", JSON.stringify(e.payload).slice(0, 80));
    return `seq ${e.id}`;
  });
  await check("event-fetched", async () => {
    const got = nextEvent("demo-event");
    await invoke("e2e_emit", { event: "demo-event", size: 100000 });
    const e = await got;
    expect(e.payload.n === 100000 && e.payload.fill.length === 100000, "payload differs");
    return `seq ${e.id}`;
  });
  await check("mouse-event-sent", async () => {
    post({ kind: "emit", event: "mouse-event", payload: { offset_x: 12, offset_y: 34, buttons: 1 } });
  });
  await check("grant-pull-file-refused", async () => {
    try {
      await invoke("plugin:tosk|pull_file", { remotePath: "/a", localPath: "/tmp/b" });
    } catch (err) {
      expect(typeof err === "string" && err.includes("not allowed"), `refused with ${err}`);
      return err;
    }
    throw new Error("pull_file was not refused");
  });
  await check("grant-push-file-passes", async () => {
    const r = await invoke("plugin:tosk|push_file", { localPath: "/tmp/a", remotePath: "/b" });
    expect(r.reached === "push_file", JSON.stringify(r));
  });
  await check("set-resizable-refused", async () => {
    try {
      await invoke("shell:window|set_resizable", { value: true });
    } catch (err) {
      expect(String(err).includes("not allowed"), String(err));
      return err;
    }
    throw new Error("set_resizable was not refused");
  });
  // The window system applies a size asynchronously: ask until it shows.
  async function sizeBecomes(width, height) {
    let size;
    for (let i = 0; i < 100; i++) {
      size = await invoke("shell:window|inner_size");
      if (size.width === width && size.height === height) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    return size;
  }
  await check("set-size", async () => {
    await invoke("shell:window|set_size", { width: 1372, height: 812 });
    const wide = await sizeBecomes(1372, 812);
    await invoke("shell:window|set_size", { width: 1072, height: 812 });
    const back = await sizeBecomes(1072, 812);
    expect(wide.width === 1372 && back.width === 1072 && back.height === 812,
      `${JSON.stringify(wide)} ${JSON.stringify(back)}`);
    return `${wide.width}x${wide.height} then ${back.width}x${back.height}`;
  });
  await check("secure-context", async () => {
    expect(window.isSecureContext, "not a secure context");
    expect(typeof crypto.subtle?.digest === "function", "no Web Crypto");
    await crypto.subtle.digest("SHA-256", new TextEncoder().encode("x"));
    return `WebCodecs ${typeof VideoDecoder}`;
  });
  await check("remote-content-blocked", async () => {
    try {
      await fetch("http://127.0.0.1:9/");
    } catch {
      return "fetch refused";
    }
    throw new Error("a remote fetch went through");
  });
  await check("navigation-refused", async () => {
    location.assign("https://example.com/elsewhere");
    await new Promise((r) => setTimeout(r, 700));
    expect(location.href.startsWith("qvl://app/"), location.href);
  });
  await check("new-window-link-to-opener", async () => {
    const a = document.createElement("a");
    a.href = "https://example.com/yeni?a=1&b=2";
    a.target = "_blank";
    document.body.append(a);
    a.click();
    a.remove();
    await new Promise((r) => setTimeout(r, 700));
    expect(location.href.startsWith("qvl://app/"), location.href);
  });
  await check("ctrl-click-link-to-opener", async () => {
    // A real click from the test driver (X11, Ctrl held): script-made clicks
    // carry no modifier keys.
    const a = document.createElement("a");
    a.href = "mailto:destek@example.com";
    a.textContent = "destek";
    a.style.cssText = "position:fixed;left:0;top:0;width:200px;height:100px;display:block;z-index:99;background:#ccc";
    document.body.append(a);
    const clicked = new Promise((resolve) => a.addEventListener("click", (e) => resolve(e.ctrlKey), { once: true }));
    await report("click-target", true, "0 0 200 100");
    const ctrl = await Promise.race([clicked, new Promise((r) => setTimeout(() => r("none"), 15000))]);
    await new Promise((r) => setTimeout(r, 700));
    a.remove();
    expect(ctrl === true, `click with ctrl: ${ctrl}`);
    expect(location.href.startsWith("qvl://app/"), location.href);
  });
  // Loading a route directly: the entry page again.
  location.assign("/select-device");
}

async function storage(mode, value) {
  if (mode === "storage-write") {
    localStorage.setItem("e2e-key", value);
    await report("storage-write", localStorage.getItem("e2e-key") === value, value);
  } else {
    const got = localStorage.getItem("e2e-key");
    await report("storage-read", got === value, `${got}`);
  }
  await report("done", true, "");
}

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// The host's clock minus the page's (ms), from round trips to the host: send
// times are the host's, delivery times the page's. The page's clock moves in
// 1 ms steps, so the offsets of the quickest trips are averaged.
async function clockOffset() {
  const trips = [];
  for (let i = 0; i < 40; i++) {
    const before = performance.now();
    const host = (await invoke("bench_clock")) / 1000;
    const after = performance.now();
    trips.push({ rtt: after - before, offset: host - (before + after) / 2 });
  }
  const rtt = Math.min(...trips.map((t) => t.rtt));
  const quick = trips.filter((t) => t.rtt <= rtt + 1);
  return { rtt, offset: quick.reduce((sum, t) => sum + t.offset, 0) / quick.length };
}

// A file written and read back through the page, its bytes as bytes both
// ways (as write_bytes / read_bytes carry them).
async function benchFile(mib) {
  const bytes = new Uint8Array(mib * 1024 * 1024);
  for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 0xff;
  await report("bench-start", true, `size=file${mib}`);
  // Three rounds: the first also pays for memory the machine gives out fresh.
  const rounds = [];
  let same = true;
  for (let round = 0; round < 3; round++) {
    const t0 = performance.now();
    const written = await invokeBytes("bench_write_file", { bytes });
    const t1 = performance.now();
    const back = await invoke("bench_read_file", {});
    const t2 = performance.now();
    same = same && written === bytes.length && back instanceof Uint8Array && back.length === bytes.length &&
      back[4096] === bytes[4096];
    rounds.push({ write: t1 - t0, read: t2 - t1 });
  }
  const mb = bytes.length / 1e6;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[1];
  const w = median(rounds.map((r) => r.write));
  const r = median(rounds.map((r) => r.read));
  await report("bench-file", same,
    `size=file${mib} write_ms=${w.toFixed(1)} write_mb_per_s=${(mb / (w / 1000)).toFixed(1)} ` +
    `read_ms=${r.toFixed(1)} read_mb_per_s=${(mb / (r / 1000)).toFixed(1)} rounds_ms=` +
    rounds.map((x) => `${x.write.toFixed(0)}/${x.read.toFixed(0)}`).join(","));
}

async function bench(cfg) {
  if (cfg.file_mib > 0) await benchFile(cfg.file_mib);
  for (const size of cfg.sizes.split(",").map(Number)) {
    const clock = await clockOffset();
    const offset = clock.offset;
    const lat = [];
    let bytes = 0;
    let first = 0;
    let last = 0;
    let lastIndex = -1;
    let outOfOrder = 0;
    const off = listen("bench", (e) => {
      const now = performance.now() + offset;
      if (!first) first = now;
      last = now;
      lat.push(now - e.payload.t / 1000);
      bytes += e.payload.d.length + 64;
      if (e.payload.i !== lastIndex + 1) outOfOrder++;
      lastIndex = e.payload.i;
    });
    timing.head = timing.fetch = timing.parse = timing.n = 0;
    await report("bench-start", true, `size=${size}`);
    await invoke("bench_run", { size, rate: cfg.rate, seconds: cfg.seconds });
    // The last events may still be on their way.
    const expected = cfg.rate * cfg.seconds;
    for (let i = 0; i < 100 && lat.length < expected; i++) await new Promise((r) => setTimeout(r, 50));
    off();
    const held = await invoke("bench_held");
    lat.sort((a, b) => a - b);
    const secs = (last - first) / 1000;
    await report("bench", lat.length === expected && outOfOrder === 0,
      `size=${size} delivered=${lat.length}/${expected} order_errors=${outOfOrder} ` +
      `events_per_s=${(lat.length / secs).toFixed(1)} mb_per_s=${(bytes / secs / 1e6).toFixed(2)} ` +
      `p50_ms=${percentile(lat, 50).toFixed(2)} p99_ms=${percentile(lat, 99).toFixed(2)} max_ms=${lat[lat.length - 1].toFixed(2)}` +
      (timing.n ? ` fetch_head_ms=${(timing.head / timing.n).toFixed(2)} fetch_ms=${(timing.fetch / timing.n).toFixed(2)} parse_ms=${(timing.parse / timing.n).toFixed(2)}` : "") +
      ` held_payloads=${held.payloads} held_engine_bytes=${held.engine_bytes} clock_rtt_ms=${clock.rtt.toFixed(2)}`);
  }
  await report("done", true, "");
}

(async () => {
  const cfg = await invoke("e2e_mode");
  if (cfg.mode === "e2e") await e2e();
  else if (cfg.mode === "bench") await bench(cfg);
  else if (cfg.mode === "floor") await (await import("/floor.js")).floor(cfg, invoke, report, clockOffset);
  else await storage(cfg.mode, cfg.value);
})().catch((err) => report("page", false, err instanceof Error ? err.stack : err));
