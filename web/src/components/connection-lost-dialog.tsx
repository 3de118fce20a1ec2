import { useEffect, useId, useLayoutEffect, useRef } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Paper from "@mui/material/Paper";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import CloseRounded from "@mui/icons-material/CloseRounded";
import { useNavigate } from "react-router";
import { DialogHeader } from "./dialog-header";

export interface ConnectionLostDialogProps {
  dialogState: boolean;
  setDialogState(open: boolean): void;
}

// A native modal dialog: the engine keeps focus inside it and makes the page
// behind it inert. MUI's focus trap checked the focus every 50 ms for as long
// as it was open, which is most of what the dashboard cost while it waited
// with a lost machine.
function show(dialog: HTMLDialogElement) {
  if (dialog.open) return;
  if (typeof dialog.showModal === "function") dialog.showModal();
  else dialog.setAttribute("open", "");
  // The dialog itself takes the focus, as MUI's did: on its button the
  // focus ring would pulse, a repaint every frame for as long as it waits.
  dialog.focus();
}

function hide(dialog: HTMLDialogElement) {
  if (!dialog.open) return;
  if (typeof dialog.close === "function") dialog.close();
  else dialog.removeAttribute("open");
}

/** Shown when the screen link fails; its only way out is back to the start page. */
export function ConnectionLostDialog({ dialogState, setDialogState }: ConnectionLostDialogProps) {
  const navigate = useNavigate();
  const theme = useTheme();
  const dialog = theme.palette.customColors.layout.component.dialog;
  const ref = useRef<HTMLDialogElement>(null);
  const wanted = useRef(dialogState);
  const titleId = useId();
  wanted.current = dialogState;

  // Opened in the same commit that shows the page's lost state, so nothing
  // (an operator's click, a test's query) sees the one without the other.
  useLayoutEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (dialogState) show(d);
    else hide(d);
  }, [dialogState]);

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    // Escape does not close it; where the engine closes it anyway, it opens again.
    const refuse = (e: Event) => e.preventDefault();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") e.preventDefault();
    };
    const onClose = () => {
      if (wanted.current) show(d);
    };
    d.addEventListener("cancel", refuse);
    d.addEventListener("keydown", onKey);
    d.addEventListener("close", onClose);
    return () => {
      d.removeEventListener("cancel", refuse);
      d.removeEventListener("keydown", onKey);
      d.removeEventListener("close", onClose);
      hide(d);
    };
  }, []);

  return (
    <Box
      component="dialog"
      ref={ref}
      tabIndex={-1}
      aria-labelledby={titleId}
      sx={{
        padding: 0,
        border: "none",
        background: "transparent",
        overflow: "visible",
        width: "calc(100% - 64px)",
        maxWidth: theme.breakpoints.values.sm,
        outline: "none",
        "&::backdrop": { backgroundColor: "rgba(0, 0, 0, 0.5)" },
        "&:not([open])": { display: "none" },
      }}
    >
      {dialogState ? (
        <Paper
          elevation={0}
          sx={{
            boxShadow: theme.shadows[6],
            background: dialog.background,
            backdropFilter: dialog.backdropFilter,
            WebkitBackdropFilter: dialog.backdropFilter,
          }}
        >
          <DialogTitle id={titleId} component="div">
            <DialogHeader status="primary" title="Cihaz Bağlantı Durum Ekranı" setCloseDialog={setDialogState} blockClosed />
          </DialogTitle>
          <DialogContent>
            <Box sx={{ minHeight: 180, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 3 }}>
              <Typography variant="h6">Bağlantı Kesildi</Typography>
              <Button
                variant="contained"
                startIcon={<CloseRounded />}
                onClick={() => {
                  setDialogState(false);
                  navigate("/");
                }}
              >
                Kapat
              </Button>
            </Box>
          </DialogContent>
        </Paper>
      ) : null}
    </Box>
  );
}
