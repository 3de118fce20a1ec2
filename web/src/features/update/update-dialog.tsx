import { useEffect, useRef, useState } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import LinearProgress from "@mui/material/LinearProgress";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import CheckCircleIcon from "@mui/icons-material/CheckCircle";
import SystemUpdateIcon from "@mui/icons-material/SystemUpdate";
import { GlassCard } from "@/components/glass-card";
import { hexToRgba } from "@/lib/hex-to-rgba";
import { checkUpdate, downloadAndInstall, relaunch, type DownloadEvent } from "@/lib/shell";

export type UpdatePhase = "checking" | "available" | "none" | "downloading" | "ready" | "error";

const READY_GREEN = "#4caf50";
const READY_GREEN_HOVER = "#43a047";

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Whole percent of `received` of `total`, always within 0..100. */
export function downloadPercent(received: number, total: number): number {
  if (!(total > 0)) return 0;
  const p = Math.round((received / total) * 100);
  return Math.min(100, Math.max(0, Number.isFinite(p) ? p : 0));
}

/**
 * Asks the updater once per start whether a newer release exists, offers it,
 * downloads and installs it with progress, and offers the restart.
 */
export function UpdateDialog() {
  const theme = useTheme();
  const u = theme.palette.customColors.patternLayout.primary;
  const [phase, setPhase] = useState<UpdatePhase>("checking");
  const [version, setVersion] = useState("");
  const [notes, setNotes] = useState("");
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState("");
  const [open, setOpen] = useState(false);
  const [handle, setHandle] = useState<number | null>(null);
  // StrictMode runs effects twice on one instance; the ref keeps it to one check.
  const checked = useRef(false);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    checkUpdate().then(
      (release) => {
        if (release) {
          setVersion(release.version);
          setNotes(release.notes ?? "");
          setHandle(release.handle);
          setPhase("available");
          setOpen(true);
        } else {
          setPhase("none");
        }
      },
      (err) => {
        console.error("Update check failed:", err);
        setError(errorText(err));
        setPhase("error");
      },
    );
  }, []);

  const install = () => {
    if (handle === null) return;
    setPhase("downloading");
    setPercent(0);
    let total = 0;
    let received = 0;
    const onEvent = (event: DownloadEvent) => {
      if (event.event === "started") {
        total = typeof event.contentLength === "number" ? event.contentLength : 0;
      } else if (event.event === "progress") {
        received += event.chunkLength;
        if (total > 0) setPercent(downloadPercent(received, total));
      } else if (event.event === "finished") {
        // The download is whole; "ready" waits for the install's answer.
        setPercent(100);
      }
    };
    downloadAndInstall(handle, onEvent).then(
      () => setPhase("ready"),
      (err) => {
        console.error("Update download failed:", err);
        setError(errorText(err));
        setPhase("error");
      },
    );
  };

  const restart = () => {
    relaunch().catch((err) => {
      setError(errorText(err));
      setPhase("error");
    });
  };

  if (!open || phase === "none") return null;

  const textButton = { color: hexToRgba(u, 0.6), textTransform: "none" } as const;
  // The text takes the colour that reads on the fill: U is near white in TENEBRIS.
  const filledButton = (background: string, hover: string) =>
    ({
      backgroundColor: background,
      color: theme.palette.getContrastText(background),
      fontWeight: 600,
      textTransform: "none",
      "&:hover": { backgroundColor: hover },
    }) as const;
  return (
    <Dialog
      open
      slotProps={{ paper: { sx: { background: "transparent", boxShadow: "none", overflow: "visible" } } }}
      // Neither a click outside nor Escape closes it: only its own buttons do.
      onClose={() => {}}
      aria-labelledby="update-dialog-title"
    >
      <GlassCard sx={{ minWidth: "380px", maxWidth: "420px", width: "100%" }} data-phase={phase}>
        <Box sx={{ display: "flex", alignItems: "center", gap: "0.375rem", mb: "0.5rem" }}>
          {phase === "ready" ? (
            <CheckCircleIcon data-testid="update-ready-icon" sx={{ fontSize: 28, color: `${READY_GREEN} !important` }} />
          ) : (
            <SystemUpdateIcon data-testid="update-icon" sx={{ fontSize: 28, color: `${u} !important` }} />
          )}
          <Typography id="update-dialog-title" variant="h6" sx={{ fontWeight: 700 }}>
            {phase === "ready" ? "Güncelleme Hazır" : "Güncelleme Mevcut"}
          </Typography>
        </Box>
        <DialogContent sx={{ px: 0, pt: 0, pb: "0.25rem" }}>
          {phase === "available" && (
            <>
              <Typography variant="body2" sx={{ mb: "0.25rem" }}>
                Yeni sürüm: <b>v{version}</b>
              </Typography>
              {notes !== "" && (
                <Typography data-testid="update-notes" variant="body2" sx={{ opacity: 0.7, whiteSpace: "pre-line" }}>
                  {notes}
                </Typography>
              )}
            </>
          )}
          {phase === "downloading" && (
            <>
              <Typography variant="body2" sx={{ mb: "0.25rem" }}>
                İndiriliyor... %{percent}
              </Typography>
              <LinearProgress
                variant="determinate"
                value={percent}
                sx={{
                  height: "6px",
                  borderRadius: "8px",
                  backgroundColor: hexToRgba(u, 0.15),
                  "& .MuiLinearProgress-bar": { backgroundColor: u, borderRadius: "8px" },
                }}
              />
            </>
          )}
          {phase === "ready" && (
            <Typography variant="body2">Güncelleme kuruldu. Uygulamayı yeniden başlatın.</Typography>
          )}
          {phase === "error" && (
            <Typography variant="body2" sx={{ color: `${theme.palette.error.main} !important` }}>
              Güncelleme hatası: {error}
            </Typography>
          )}
        </DialogContent>
        {phase !== "downloading" && (
          <DialogActions sx={{ justifyContent: "flex-end", gap: "0.25rem", px: 0, pb: 0, pt: "0.25rem", "& > :not(style) ~ :not(style)": { ml: 0 } }}>
            {phase === "available" && (
              <>
                <Button variant="text" sx={textButton} onClick={() => setOpen(false)}>
                  Daha Sonra
                </Button>
                <Button variant="contained" onClick={install} sx={filledButton(u, hexToRgba(u, 0.85))}>
                  Güncelle
                </Button>
              </>
            )}
            {phase === "ready" && (
              <Button variant="contained" onClick={restart} sx={filledButton(READY_GREEN, READY_GREEN_HOVER)}>
                Yeniden Başlat
              </Button>
            )}
            {phase === "error" && (
              <Button variant="text" sx={textButton} onClick={() => setOpen(false)}>
                Kapat
              </Button>
            )}
          </DialogActions>
        )}
      </GlassCard>
    </Dialog>
  );
}
