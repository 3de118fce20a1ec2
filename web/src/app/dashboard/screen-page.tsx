// The connected machine's screen: the stream of one device plug-in, its
// canvas, the laser settings panel beside it and the lost-link dialog.
import { useEffect, useRef, useState } from "react";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import ErrorOutlineRounded from "@mui/icons-material/ErrorOutlineRounded";
import WarningAmberRounded from "@mui/icons-material/WarningAmberRounded";
import { ScreenCanvas, useScreenStream, useVideoFrames, type ScreenPlugin } from "@/features/screen";
import { LaserSettingsPanel } from "@/features/laser/laser-settings-panel";
import { DASH } from "@/components/dashboard-colours";
import { StateCard } from "@/components/state-card";
import { publishToskLinkState } from "@/features/screen/tosk-link-state";
import { ConnectionLostDialog } from "@/components/connection-lost-dialog";
import { useDashboardRouteState } from "@/lib/dashboard-route-state";
import { useLaserSettingsRequests } from "./laser-settings-request";
import { BASE_WIDTH, PANEL_WIDTH, WINDOW_HEIGHT, setWindowSize } from "./window-size";

const FIRST_FRAME_TEXT = "rgba(255, 255, 255, 0.7)";

/** Sees the first picture frame while connected; any other state clears it. */
function useFirstFrame(connected: boolean): boolean {
  const [seen, setSeen] = useState(false);
  useEffect(() => setSeen(false), [connected]);
  useVideoFrames(connected, (frame) => {
    if (!frame.is_config) setSeen(true);
  });
  return seen;
}

function ScreenPage({ plugin }: { plugin: ScreenPlugin }) {
  const { ip } = useDashboardRouteState();
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const stream = useScreenStream(canvasRef, { plugin });
  const { connectionState: state, deviceInfo, error, decodeError, connect, disconnect } = stream;
  const [panelOpen, setPanelOpen] = useState(false);
  const [lost, setLost] = useState(false);
  const [lostDialogOpen, setLostDialogOpen] = useState(false);
  const tosk = plugin === "tosk";
  const firstFrame = useFirstFrame(tosk && state === "connected");

  useEffect(() => {
    setWindowSize(panelOpen ? BASE_WIDTH + PANEL_WIDTH : BASE_WIDTH, WINDOW_HEIGHT);
  }, [panelOpen]);
  // Whatever ends the page, the start pages get the narrow window back.
  useEffect(() => () => setWindowSize(BASE_WIDTH, WINDOW_HEIGHT), []);

  useLaserSettingsRequests(() => setPanelOpen(true));

  useEffect(() => {
    if (!ip) return;
    const canvas = canvasRef.current;
    if (canvas) {
      canvas.width = 1280;
      canvas.height = 800;
    }
    void connect(ip);
    return () => {
      void disconnect();
    };
  }, [ip, connect, disconnect]);

  useEffect(() => {
    if (state === "error" || (state === "disconnected" && error)) setLost(true);
  }, [state, error]);
  useEffect(() => {
    if (lost) setLostDialogOpen(true);
  }, [lost]);

  // While nothing can be decoded the indicator must not grade the link as good.
  useEffect(() => {
    if (tosk) publishToskLinkState(state === "connected" && decodeError ? "error" : state);
  }, [tosk, state, decodeError]);
  // The indicator must not keep grading a page that is gone.
  useEffect(() => () => {
    if (tosk) publishToskLinkState("disconnected");
  }, [tosk]);

  let body: React.ReactNode;
  if (state === "connected" && deviceInfo) {
    body = (
      <Box data-testid="screen-view" sx={{ display: "flex", flexDirection: "row", width: "100%", height: "100%" }}>
        <Box sx={{ position: "relative", flex: 1, minWidth: 0, height: "100%", background: DASH.screen, display: "flex" }}>
          <ScreenCanvas
            canvasRef={canvasRef}
            deviceInfo={deviceInfo}
            onTouch={stream.sendTouch}
            onHidKey={stream.sendHidKeyboard}
            onScroll={stream.sendScroll}
          />
          {decodeError ? (
            <Box
              data-testid="decoder-missing"
              sx={{ position: "absolute", inset: 0, zIndex: 3, background: DASH.screen, display: "flex", alignItems: "center", justifyContent: "center" }}
            >
              <StateCard>
                <ErrorOutlineRounded sx={{ fontSize: 64 }} color="error" />
                <Typography>{decodeError}</Typography>
              </StateCard>
            </Box>
          ) : null}
          {tosk && !firstFrame && !decodeError && (
            <Box
              data-testid="first-frame-overlay"
              sx={{
                position: "absolute",
                inset: 0,
                zIndex: 2,
                background: DASH.screen,
                display: "flex",
                flexDirection: "column",
                alignItems: "center",
                justifyContent: "center",
                gap: 2,
                color: FIRST_FRAME_TEXT,
              }}
            >
              <CircularProgress sx={{ color: FIRST_FRAME_TEXT }} />
              {/* The kit's typography brings the theme's body colour; the overlay is dark in both themes. */}
              <Typography sx={{ color: FIRST_FRAME_TEXT }}>Lütfen Bekleyiniz. Cihaza bağlanılıyor...</Typography>
            </Box>
          )}
        </Box>
        {panelOpen && (
          <Box sx={{ width: PANEL_WIDTH, flexShrink: 0, height: "100%" }}>
            <LaserSettingsPanel onClose={() => setPanelOpen(false)} />
          </Box>
        )}
      </Box>
    );
  } else if (state === "disconnected" && error) {
    body = (
      <StateCard>
        <WarningAmberRounded sx={{ fontSize: 64 }} color="warning" />
        <Typography>Bağlantı kesildi.</Typography>
      </StateCard>
    );
  } else if (state === "connecting") {
    body = (
      <StateCard>
        <CircularProgress />
        <Typography>Cihaza bağlanılıyor...</Typography>
      </StateCard>
    );
  } else {
    body = (
      <StateCard>
        <ErrorOutlineRounded sx={{ fontSize: 64 }} color="error" />
        <Typography>{error ?? "Cihaz ekranına bağlanılamadı. Lütfen bağlantınızı kontrol edin."}</Typography>
      </StateCard>
    );
  }

  return (
    <Box data-testid={`${plugin}-screen-page`} data-state={state} sx={{ width: "100%", height: "100%", display: "flex", alignItems: "center", justifyContent: "center" }}>
      {body}
      <ConnectionLostDialog dialogState={lostDialogOpen} setDialogState={setLostDialogOpen} />
    </Box>
  );
}

export function ToskScreenPage() {
  return <ScreenPage plugin="tosk" />;
}

export function RemoteScreenPage() {
  return <ScreenPage plugin="remote" />;
}

/** The dashboard's index page: the screen page the machine's kind calls for. */
export function DashboardOverview() {
  const { legacy } = useDashboardRouteState();
  return legacy ? <RemoteScreenPage /> : <ToskScreenPage />;
}

export function TestPage() {
  return <Typography variant="h1">Test</Typography>;
}
