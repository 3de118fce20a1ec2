import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import CloseRounded from "@mui/icons-material/CloseRounded";
import { useNavigate } from "react-router";
import { DialogHeader } from "./dialog-header";

export interface ConnectionLostDialogProps {
  dialogState: boolean;
  setDialogState(open: boolean): void;
}

/** Shown when the screen link fails; its only way out is back to the start page. */
export function ConnectionLostDialog({ dialogState, setDialogState }: ConnectionLostDialogProps) {
  const navigate = useNavigate();
  const dialog = useTheme().palette.customColors.layout.component.dialog;
  return (
    <Dialog
      open={dialogState}
      fullWidth
      maxWidth="sm"
      disableEscapeKeyDown
      onClose={() => {}}
      slotProps={{
        paper: { sx: { background: dialog.background, backdropFilter: dialog.backdropFilter, WebkitBackdropFilter: dialog.backdropFilter } },
      }}
    >
      <DialogTitle>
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
    </Dialog>
  );
}
