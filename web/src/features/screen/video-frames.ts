// The one subscription to the device plug-ins' "video-frame" events: the
// stream, the first-frame overlay and the quality indicator all get the same
// checked payload, and an event that is not a frame reaches none of them.
import { useEffect, useRef } from "react";
import { listen, type UnlistenFn } from "@/lib/ipc";
import type { VideoFrameEvent } from "./plugin-commands";

/** One encoded access unit or parameter-set block; `data` is base64 text. */
export type VideoFramePayload = VideoFrameEvent;

export type VideoFrameHandler = (frame: VideoFramePayload) => void;

/** The event's payload as a frame, or null when it is not one. */
export function readVideoFrame(payload: unknown): VideoFramePayload | null {
  if (payload === null || typeof payload !== "object") return null;
  const f = payload as Record<string, unknown>;
  if (typeof f.data !== "string" || typeof f.pts !== "number" || !Number.isFinite(f.pts)) return null;
  // The host sends both flags; anything else than true reads as false.
  if (typeof f.is_config === "boolean" && typeof f.keyframe === "boolean") return payload as VideoFramePayload;
  return { pts: f.pts, is_config: f.is_config === true, keyframe: f.keyframe === true, data: f.data };
}

/** Subscribes to every later frame; yields the unsubscribe. */
export function listenVideoFrames(handler: VideoFrameHandler): Promise<UnlistenFn> {
  return listen<unknown>("video-frame", (event) => {
    const frame = readVideoFrame(event.payload);
    if (frame) handler(frame);
  });
}

/**
 * Subscribed while `active` is true; each frame goes to the handler of the
 * latest render. A subscription that lands after the effect ended goes at once.
 */
export function useVideoFrames(active: boolean, handler: VideoFrameHandler): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    let live = true;
    let unlisten: UnlistenFn | null = null;
    void listenVideoFrames((frame) => {
      if (live) latest.current(frame);
    }).then((u) => {
      if (live) unlisten = u;
      else u();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [active]);
}
