// ffmpeg-made H.264 cut into the "video-frame" events the device link sends:
// parameter sets gathered into one block right before the next frame, then
// every slice as a frame of its own, pts counting frames.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

/** Annex-B bytes of `frames` pictures of testsrc2; `x264` adds -x264-params. */
export function makeH264({ width = 320, height = 240, frames = 12, fps = 30, bframes = 0, x264 = "" } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), "qvl-h264-"));
  const out = path.join(dir, "s.h264");
  try {
    const params = ["sliced-threads=0", x264].filter(Boolean).join(":");
    execFileSync("ffmpeg", [
      "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=${fps}`,
      "-frames:v", String(frames), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
      "-bf", String(bframes), "-g", String(frames), "-x264-params", params,
      "-bsf:v", "filter_units=remove_types=6|9", "-f", "h264", out,
    ]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The NAL units of an Annex-B stream, each with a 4-byte start code. */
export function nalUnits(bytes) {
  const starts = [];
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      starts.push([i + 3, i > 0 && bytes[i - 1] === 0 ? i - 1 : i]);
      i += 2;
    }
  }
  return starts.map(([body], k) => {
    const end = k + 1 < starts.length ? starts[k + 1][1] : bytes.length;
    return Buffer.concat([Buffer.from([0, 0, 0, 1]), bytes.subarray(body, end)]);
  });
}

/** The events of the stream, as the device link would send them. */
export function frameEvents(bytes) {
  const events = [];
  let config = [];
  let pts = 0;
  for (const unit of nalUnits(bytes)) {
    const type = unit[4] & 0x1f;
    if (type === 7 || type === 8) {
      config.push(unit);
      continue;
    }
    if (type !== 1 && type !== 5) continue;
    if (config.length) {
      events.push({ pts, is_config: true, keyframe: false, data: Buffer.concat(config).toString("base64") });
      config = [];
    }
    pts += 1;
    events.push({ pts, is_config: false, keyframe: type === 5, data: unit.toString("base64"), firstSlice: unit[5] >= 0x80 });
  }
  return events;
}
