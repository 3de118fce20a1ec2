import { useEffect, useState } from "react";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import InputBase from "@mui/material/InputBase";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import { textOf } from "@/lib/text";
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

  useEffect(() => {
    if (open && device) {
      setValue(textOf(device.ip));
      setError("");
    }
  }, [open, device]);

  const close = () => {
    setError("");
    onClose();
  };

  const save = () => {
    if (!device) return;
    const trimmed = value.trim();
    if (trimmed === "") return;
    if (!isIpv4(trimmed)) {
      setError(INVALID_IP_TEXT);
      return;
    }
    updateIp(textOf(device.serialNumber), trimmed);
    close();
  };

  const card = theme.palette.customColors.patternLayout.component.card;
  const button = theme.palette.customColors.patternLayout.component.button;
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
        <Typography variant="caption" role={error !== "" ? "alert" : undefined} sx={{ color: theme.palette.error.main, minHeight: "1.5em" }}>
          {error !== "" ? error : " "}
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
