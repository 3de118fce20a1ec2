// The screen of a machine on the VNC list: its framebuffer's rectangles
// painted on a fixed 1024 x 640 canvas, the mouse over it sent back.
import { useEffect, useRef, useState } from "react";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import ErrorOutlineRounded from "@mui/icons-material/ErrorOutlineRounded";
import { commands, events, type ImageData as VncImage } from "@/lib/bindings";
import { ConnectionLostDialog } from "@/components/connection-lost-dialog";
import { useDashboardRouteState } from "@/lib/dashboard-route-state";
import { StateCard } from "@/components/state-card";
import { VNC_HEIGHT, VNC_WIDTH, canvasOffset, paint, paintOrder } from "./paint-batch";

export function VncPage() {
  const { ip } = useDashboardRouteState();
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [connecting, setConnecting] = useState(true);
  const [disconnected, setDisconnected] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d", { alpha: false }) ?? null;
    let live = true;
    let pending: VncImage[] = [];
    let frame: number | null = null;
    const unlisteners: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      void p.then((u) => (live ? unlisteners.push(u) : u())).catch(() => {});

    const step = () => {
      frame = null;
      const batch = pending;
      pending = [];
      // React takes the canvas out of the page before this effect's clean-up
      // runs; a frame in between paints nothing.
      if (batch.length === 0 || !ctx || !live || !canvas?.isConnected) return;
      paint(ctx, paintOrder(batch));
    };
    const blank = () => {
      if (!ctx) return;
      ctx.fillStyle = "#000";
      ctx.fillRect(0, 0, VNC_WIDTH, VNC_HEIGHT);
    };
    blank();
    const lost = () => {
      setDisconnected(true);
      setDialogOpen(true);
      blank();
    };

    keep(
      events.imageEvent.listen((event) => {
        if (!live) return;
        pending.push(event.payload);
        if (frame === null) frame = requestAnimationFrame(step);
      }),
    );
    keep(
      events.vncErrorEvent.listen(() => {
        if (live) lost();
      }),
    );
    if (ip) {
      void commands.startVnc(ip).then((answer) => {
        // An answer to an effect that was cleaned up (StrictMode runs effects
        // twice in development) belongs to nobody.
        if (!live) return;
        if (answer.status === "error") lost();
        setConnecting(false);
      });
    }

    return () => {
      live = false;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      pending = [];
      for (const u of unlisteners.splice(0)) u();
    };
  }, [ip]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const send = (event: MouseEvent) => {
      const { x, y } = canvasOffset(event, canvas.getBoundingClientRect());
      void events.mouseEvent.emit({ offset_x: x, offset_y: y, buttons: event.buttons }).catch(() => {});
    };
    const move = (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      send(event);
    };
    const press = (event: MouseEvent) => {
      event.stopPropagation();
      send(event);
    };
    const release = (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      send(event);
    };
    canvas.addEventListener("mousemove", move);
    canvas.addEventListener("mousedown", press);
    canvas.addEventListener("mouseup", release);
    return () => {
      canvas.removeEventListener("mousemove", move);
      canvas.removeEventListener("mousedown", press);
      canvas.removeEventListener("mouseup", release);
    };
  }, []);

  return (
    <Box sx={{ position: "relative", width: VNC_WIDTH, height: VNC_HEIGHT, flexShrink: 0, mx: "auto" }}>
      <canvas
        ref={canvasRef}
        data-testid="vnc-canvas"
        width={VNC_WIDTH}
        height={VNC_HEIGHT}
        style={{ width: VNC_WIDTH, height: VNC_HEIGHT, display: "block", background: "#000" }}
      />
      {(disconnected || connecting) && (
        <Box sx={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", pointerEvents: "none" }}>
          {disconnected ? (
            <StateCard testId="vnc-state-card">
              <ErrorOutlineRounded sx={{ fontSize: 64 }} color="warning" />
              <Typography>Bağlantı kesildi.</Typography>
            </StateCard>
          ) : (
            <StateCard testId="vnc-state-card">
              <CircularProgress />
              <Typography>Cihaza bağlanılıyor...</Typography>
            </StateCard>
          )}
        </Box>
      )}
      <ConnectionLostDialog dialogState={dialogOpen} setDialogState={setDialogOpen} />
    </Box>
  );
}
