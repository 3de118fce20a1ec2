// The screen benchmark's floor: the web view's own decoder fed an H.264
// stream's access units from memory at the stream's rate, the pictures again
// and again, every output drawn at once. The benchmark watches the window's
// repaints from outside, as it watches the application's.

function bytesOf(text) {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

// The NAL units of an Annex B stream, start codes included.
function units(s) {
  const starts = [];
  for (let i = 0; i + 2 < s.length; i++) {
    if (s[i] === 0 && s[i + 1] === 0 && s[i + 2] === 1) {
      starts.push(i > 0 && s[i - 1] === 0 ? i - 1 : i);
      i += 2;
    }
  }
  return starts.map((start, k) => {
    const header = s[start + 2] === 1 ? start + 3 : start + 4;
    return { start, end: k + 1 < starts.length ? starts[k + 1] : s.length, header, type: s[header] & 0x1f };
  });
}

const isSlice = (u) => u.type === 1 || u.type === 5;

// Access units as the simulated machine sends them: the units before a
// picture's first slice, that slice, and the slices that continue the
// picture (first_mb_in_slice is not 0: its ue(v) does not begin with a 1).
function pictures(s) {
  const all = units(s);
  const out = [];
  let pos = 0;
  while (pos < all.length) {
    const first = pos;
    while (pos < all.length && !isSlice(all[pos++]));
    while (pos < all.length && isSlice(all[pos]) && (s[all[pos].header + 1] & 0x80) === 0) pos++;
    const own = all.slice(first, pos);
    if (own.some(isSlice)) {
      out.push({ data: s.subarray(own[0].start, own[own.length - 1].end), key: own.some((u) => u.type === 5) });
    }
  }
  return out;
}

function codecOf(s) {
  const sps = units(s).find((u) => u.type === 7);
  if (!sps) throw new Error("the stream has no sequence parameter set");
  const hex = (i) => s[sps.header + i].toString(16).padStart(2, "0");
  return `avc1.${hex(1)}${hex(2)}${hex(3)}`;
}

export async function floor(cfg, invoke, report, clockOffset) {
  const stream = bytesOf(await invoke("floor_stream"));
  const access = pictures(stream);
  const codec = codecOf(stream);
  const [left, top, width] = cfg.shown.split(",").map(Number);

  document.body.replaceChildren();
  document.body.style.cssText = "margin:0;background:#000;overflow:hidden";
  const canvas = document.createElement("canvas");
  canvas.width = 1080;
  canvas.height = 1920;
  canvas.style.cssText = `position:fixed;left:${left}px;top:${top}px;width:${width}px;height:auto`;
  document.body.append(canvas);
  const ctx = canvas.getContext("2d", { desynchronized: true, alpha: false });

  let ready = false;
  const decoder = new VideoDecoder({
    output: (frame) => {
      if (canvas.width !== frame.displayWidth || canvas.height !== frame.displayHeight) {
        canvas.width = frame.displayWidth;
        canvas.height = frame.displayHeight;
      }
      ctx.drawImage(frame, 0, 0, canvas.width, canvas.height);
      frame.close();
      if (!ready) {
        ready = true;
        report("floor-ready", true, `${codec}, ${access.length} pictures a loop`);
      }
    },
    error: (err) => report("floor", false, `decoder: ${err?.message ?? err}`),
  });
  decoder.configure({ codec, optimizeForLatency: true });

  // Feed times go to the host in the host's clock, a batch at a time: when
  // each picture was due at the stream's rate, as the simulated machine
  // stamps its send, and when the page, maybe late, gave it to the decoder.
  const { offset } = await clockOffset();
  let fed = [];
  const period = 1000 / cfg.fps;
  let next = performance.now();
  let n = 0;
  const tick = () => {
    const unit = access[n % access.length];
    const at = performance.now();
    decoder.decode(new EncodedVideoChunk({
      type: unit.key ? "key" : "delta", timestamp: Math.round(n * period * 1000), data: unit.data,
    }));
    const us = (t) => Math.round((t + offset) * 1000);
    fed.push([n, us(next), us(at)]);
    if (fed.length >= 30) {
      invoke("floor_fed", { fed });
      fed = [];
    }
    n++;
    next += period;
    setTimeout(tick, Math.max(0, next - performance.now()));
  };
  tick();
}
