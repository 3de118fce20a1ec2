// A bare page with one screen canvas and its stream, for the screen's own
// browser and window tests and the in-app benchmark:
//   /screen-check?plugin=tosk|remote&target=<serial>[&probe=1]
// With a target it connects at once; the buttons drive the rest. Only builds
// in mode "test-pages" route to it; the product's bundle holds none of it.
import { useEffect, useMemo, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { DASH } from "@/components/dashboard-colours";
import { ScreenCanvas, useScreenStream, type ScreenPlugin, type ScreenStreamProbe } from "@/features/screen";

export interface ProbeRecord {
  kind: "arrived" | "decoding" | "decoded" | "painted" | "dropped" | "joined";
  pts: number;
  at: number;
  detail?: string | number | boolean | number[];
}

declare global {
  interface Window {
    __QVL_SCREEN_PROBE__?: ProbeRecord[];
  }
}

function recordingProbe(): ScreenStreamProbe {
  const log: ProbeRecord[] = (window.__QVL_SCREEN_PROBE__ = []);
  return {
    arrived: (pts, isConfig, at, bytes) => log.push({ kind: "arrived", pts, at, detail: isConfig ? -bytes : bytes }),
    decoding: (pts, at) => log.push({ kind: "decoding", pts, at }),
    decoded: (pts, at) => log.push({ kind: "decoded", pts, at }),
    painted: (pts, at, drawMs) => log.push({ kind: "painted", pts, at, detail: drawMs }),
    dropped: (pts, reason) => log.push({ kind: "dropped", pts, at: performance.now(), detail: reason }),
    joined: (pts, parts) => log.push({ kind: "joined", pts, at: performance.now(), detail: parts }),
  };
}

function StreamView({ plugin, target, probe }: { plugin: ScreenPlugin; target: string; probe: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const probeHooks = useMemo(() => (probe ? recordingProbe() : undefined), [probe]);
  const stream = useScreenStream(canvasRef, { plugin, probe: probeHooks });
  const { connect, disconnect } = stream;

  useEffect(() => {
    if (target) void connect(target);
  }, [target, connect]);

  return (
    <div style={{ display: "flex", flexDirection: "column", width: "100%", height: "100%" }}>
      <div style={{ display: "flex", gap: 8, padding: 4, color: "#fff", background: "#222" }}>
        <span data-testid="screen-state">{stream.connectionState}</span>
        <span data-testid="screen-error">{stream.error ?? ""}</span>
        <span data-testid="screen-device">{stream.deviceInfo ? `${stream.deviceInfo.width}x${stream.deviceInfo.height}` : ""}</span>
        <button type="button" onClick={() => void connect(target)}>
          connect
        </button>
        <button type="button" onClick={() => void disconnect()}>
          disconnect
        </button>
      </div>
      <div style={{ display: "flex", flex: 1, minHeight: 0 }}>
        {stream.connectionState === "connected" && stream.deviceInfo && (
          <ScreenCanvas
            canvasRef={canvasRef}
            deviceInfo={stream.deviceInfo}
            onTouch={stream.sendTouch}
            onHidKey={stream.sendHidKeyboard}
            onScroll={stream.sendScroll}
          />
        )}
      </div>
    </div>
  );
}

export function ScreenCheckPage() {
  const [params] = useSearchParams();
  const [mounted, setMounted] = useState(true);
  const plugin: ScreenPlugin = params.get("plugin") === "remote" ? "remote" : "tosk";
  return (
    <div style={{ position: "fixed", inset: 0, display: "flex", flexDirection: "column", background: DASH.screen }}>
      <button type="button" style={{ alignSelf: "flex-start" }} onClick={() => setMounted((m) => !m)}>
        {mounted ? "unmount" : "mount"}
      </button>
      {mounted && <StreamView plugin={plugin} target={params.get("target") ?? ""} probe={params.get("probe") === "1"} />}
    </div>
  );
}
