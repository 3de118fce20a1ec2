import Box from "@mui/material/Box";
import IconButton from "@mui/material/IconButton";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import CloseRounded from "@mui/icons-material/CloseRounded";
import LanRounded from "@mui/icons-material/LanRounded";
import SettingsRounded from "@mui/icons-material/SettingsRounded";

export interface DialogHeaderProps {
  status: string;
  title: string;
  setCloseDialog(open: boolean): void;
  doSomethingWhenClosing?: () => void;
  blockClosed?: boolean;
}

/** The header row of the dashboard's dialogs. */
export function DialogHeader({ status, title, setCloseDialog, doSomethingWhenClosing, blockClosed = false }: DialogHeaderProps) {
  const header = useTheme().palette.customColors.layout.component.dialog.header;
  const icon = status === "primary" ? <LanRounded /> : status === "secondary" ? <SettingsRounded /> : null;
  return (
    <Box sx={{ display: "flex", alignItems: "center", width: "100%", gap: 2 }}>
      <Box
        sx={{
          minWidth: 48,
          minHeight: 48,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          borderRadius: "8px",
          color: header.primary,
          background: header.background,
          border: header.border,
          boxShadow: header.boxShadow,
          filter: header.filter,
        }}
      >
        {icon}
      </Box>
      <Typography sx={{ flex: 1, textAlign: "center", fontWeight: 600, color: header.contrastText }}>{title}</Typography>
      {blockClosed ? (
        <Box sx={{ width: 52, height: 52 }} />
      ) : (
        <IconButton
          aria-label="Kapat"
          sx={{ width: 52, height: 52, color: header.primary }}
          onClick={() => {
            doSomethingWhenClosing?.();
            setCloseDialog(false);
          }}
        >
          <CloseRounded />
        </IconButton>
      )}
    </Box>
  );
}
