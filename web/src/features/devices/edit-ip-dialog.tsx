import { useEffect, useState } from "react";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import InputBase from "@mui/material/InputBase";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import { errorText, textOf } from "@/lib/text";
import { isIpv4 } from "./ipv4";
import { useSavedDevices, type SavedDevice } from "./saved-devices-store";

export interface EditIpDialogProps {
  open: boolean;
  device: SavedDevice | null;
  onClose(): void;
}

export const INVALID_IP_TEXT = "Geçerli bir IPv4 adresi girin";

/** Corrects the address of a saved machine. */
export function EditIpDialog({ open, device, onClose }: EditIpDialogProps) {
  const theme = useTheme();
  const updateIp = useSavedDevices((s) => s.updateIp);
  const [value, setValue] = useState("");
  const [error, setError] = useState("");
  const [saveError, setSaveError] = useState("");

  useEffect(() => {
    if (open && device) {
      setValue(textOf(device.ip));
      setError("");
      setSaveError("");
    }
  }, [open, device]);

  const close = () => {
    setError("");
    setSaveError("");
    onClose();
  };

  const save = () => {
    if (!device) return;
    const trimmed = value.trim();
    // An empty field is refused with the same text ("Kaydet" is disabled then; Enter is not).
    if (!isIpv4(trimmed)) {
      setError(INVALID_IP_TEXT);
      return;
    }
    try {
      updateIp(textOf(device.serialNumber), trimmed);
    } catch (err) {
      // Not stored: the dialog stays open with the entry, so the operator can try again.
      setSaveError(errorText(err));
      return;
    }
    close();
  };

  const card = theme.palette.customColors.patternLayout.component.card;
  const button = theme.palette.customColors.patternLayout.component.button;
  const shownError = error || saveError;
  const label = device ? textOf(device.name) || textOf(device.serialNumber) : "";

  return (
    <Dialog
      open={open}
      onClose={close}
      maxWidth="xs"
      fullWidth
      slotProps={{
        backdrop: { sx: { backgroundColor: "rgba(0, 0, 0, 0.5)" } },
        paper: {
          sx: {
            background: card.background,
            border: card.border,
            boxShadow: card.boxShadow,
            color: card.primary,
            backdropFilter: "blur(16px)",
            WebkitBackdropFilter: "blur(16px)",
          },
        },
      }}
    >
      <DialogTitle sx={{ fontWeight: 700, textAlign: "center", color: card.primary }}>IP Adresini Düzenle</DialogTitle>
      <DialogContent sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 1 }}>
        <Typography variant="body2" sx={{ color: card.contrastText }}>
          {label}
        </Typography>
        <InputBase
          autoFocus
          value={value}
          placeholder="192.168.0.25"
          error={error !== ""}
          onChange={(e) => {
            setValue(e.target.value);
            if (error !== "") setError("");
            if (saveError !== "") setSaveError("");
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              save();
            }
          }}
          inputProps={{ "aria-label": "IP", "aria-invalid": error !== "" }}
          sx={{
            width: "100%",
            maxWidth: 320,
            borderRadius: "7px",
            background: button.background,
            color: card.primary,
            "& input": {
              fontSize: "1rem",
              fontWeight: 600,
              letterSpacing: "0.05em",
              textAlign: "center",
              border: "none",
              boxShadow: "none",
              background: "transparent",
              color: "inherit",
            },
            ...(error !== "" ? { outline: `1px solid ${theme.palette.error.main}` } : {}),
          }}
        />
        <Typography variant="caption" role={shownError !== "" ? "alert" : undefined} sx={{ color: theme.palette.error.main, minHeight: "1.5em" }}>
          {shownError !== "" ? shownError : " "}
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={close} sx={{ color: card.primary }}>
          İptal
        </Button>
        <Button variant="contained" onClick={save} disabled={value.trim() === ""}>
          Kaydet
        </Button>
      </DialogActions>
    </Dialog>
  );
}
