// Grades the screen's video link from the timing of its "video-frame" events.
// Pure: the caller passes the time of every frame and every tick.
import { DASH } from "@/components/dashboard-colours";
import { base64ToBytes, firstMbInSlice, isAnnexB } from "./stream-codec";

export type QualityLevel = "good" | "mid" | "bad";
export type QualityDisplay = QualityLevel | "connecting" | "down";

export const STALL_MS = 700;
export const BAD_GAP_MS = 1500;
export const INCIDENT_WINDOW_MS = 10000;
export const INCIDENTS_BAD = 3;
export const TICK_MS = 500;
export const STATS_WINDOW_MS = 1000;

const severity: Record<QualityLevel, number> = { good: 0, mid: 1, bad: 2 };

export const qualityLooks: Record<QualityDisplay, { label: string; colour: string; bars: number; pulsing: boolean }> = {
  good: { label: "İyi", colour: DASH.green, bars: 3, pulsing: false },
  mid: { label: "Orta", colour: DASH.amber, bars: 2, pulsing: false },
  bad: { label: "Zayıf", colour: DASH.red, bars: 1, pulsing: true },
  connecting: { label: "Bağlanıyor", colour: DASH.amber, bars: 0, pulsing: true },
  down: { label: "Bağlantı yok", colour: DASH.red, bars: 0, pulsing: false },
};

export interface QualityStats {
  bitrateBps: number;
  fps: number;
  incidents: number;
  lastFrameMs: number;
}

export class QualityMeter {
  level: QualityLevel = "good";
  stats: QualityStats | null = null;
  private lastFrame: number;
  private stalled = false;
  private incidents: number[] = [];
  private bytes = 0;
  private frames = 0;
  private windowStart: number;

  /** Measuring starts afresh at `now`. */
  constructor(now: number) {
    this.lastFrame = now;
    this.windowStart = now;
  }

  /** One "video-frame" event: `dataLength` is the length of its base64 text; `picture`: it begins a picture (beginsPicture). */
  frame(now: number, dataLength: number, picture: boolean): void {
    this.lastFrame = now;
    this.bytes += (dataLength * 3) / 4;
    if (picture) this.frames += 1;
  }

  tick(now: number): void {
    const gap = now - this.lastFrame;
    if (gap > STALL_MS) {
      if (!this.stalled) {
        this.stalled = true;
        this.incidents.push(now);
      }
    } else {
      this.stalled = false;
    }
    this.incidents = this.incidents.filter((t) => now - t < INCIDENT_WINDOW_MS);
    const n = this.incidents.length;
    const target: QualityLevel = gap > BAD_GAP_MS || n >= INCIDENTS_BAD ? "bad" : n >= 1 ? "mid" : "good";
    if (severity[target] >= severity[this.level]) this.level = target;
    else this.level = this.level === "bad" ? "mid" : "good";

    const elapsed = now - this.windowStart;
    if (elapsed >= STATS_WINDOW_MS) {
      const seconds = elapsed / 1000;
      this.stats = { bitrateBps: (this.bytes * 8) / seconds, fps: this.frames / seconds, incidents: n, lastFrameMs: gap };
      this.bytes = 0;
      this.frames = 0;
      this.windowStart = now;
    }
  }
}

/**
 * True when a "video-frame" event begins a picture: not a parameter-set
 * block, nor a later slice of a picture cut into several (the frame rate
 * counts pictures, not events). Data that is not an H.264 slice counts as a
 * picture of its own.
 */
export function beginsPicture(isConfig: boolean, data: string): boolean {
  if (isConfig) return false;
  let head: Uint8Array;
  try {
    // The slice header's first field lies in the first bytes: 24 characters are 18 of them.
    head = base64ToBytes(data.slice(0, 24));
  } catch {
    return true;
  }
  // A length prefix in place of the start code.
  if (!isAnnexB(head) && head.length > 4) head = new Uint8Array([0, 0, 0, 1, ...head.subarray(4)]);
  const first = firstMbInSlice(head);
  return first === null || first === 0;
}

/** "2.5 Mbps" at a million bit/s and more, else whole kbps. */
export function formatBitrate(bps: number): string {
  if (bps >= 1_000_000) return `${(bps / 1_000_000).toFixed(1)} Mbps`;
  return `${Math.max(0, Math.round(bps / 1000))} kbps`;
}

export function formatFps(fps: number): string {
  return `${fps.toFixed(0)} fps`;
}

/** "340 ms önce" under a second, else "1.2 sn önce". */
export function formatLastFrame(ms: number): string {
  if (ms < 1000) return `${Math.floor(ms)} ms önce`;
  return `${(ms / 1000).toFixed(1)} sn önce`;
}
