import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import { useRef } from "react";

/** The running upload's progress; it has no close control of its own. */
export function UploadProgressDialog({ percent, fileName }: { percent: number | null; fileName: string }) {
  const dialog = useTheme().palette.customColors.layout.component.dialog;
  // While it fades out after the upload, it keeps the last percent shown
  // (the ring dropped to 0 % as it closed).
  const shown = useRef({ value: 0, fileName: "" });
  if (percent !== null) shown.current = { value: Math.min(100, Math.max(0, percent)), fileName };
  const { value } = shown.current;
  const name = shown.current.fileName;
  return (
    <Dialog
      open={percent !== null}
      disableEscapeKeyDown
      onClose={() => {}}
      slotProps={{
        paper: {
          "data-testid": "upload-dialog",
          sx: { background: dialog.background, backdropFilter: dialog.backdropFilter, WebkitBackdropFilter: dialog.backdropFilter },
        } as object,
      }}
    >
      <DialogContent sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 2, minWidth: 320 }}>
        <Box sx={{ position: "relative", width: 88, height: 88 }}>
          <CircularProgress variant="determinate" value={value} size={88} thickness={4} />
          <Box sx={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center" }}>
            <Typography data-testid="upload-percent" sx={{ fontWeight: 600 }}>{`${Math.round(value)}%`}</Typography>
          </Box>
        </Box>
        <Typography sx={{ fontWeight: 600 }}>Dosya Yükleniyor</Typography>
        {name !== "" && (
          <Typography data-testid="upload-file-name" noWrap sx={{ maxWidth: 280, overflow: "hidden", textOverflow: "ellipsis" }}>
            {name}
          </Typography>
        )}
      </DialogContent>
    </Dialog>
  );
}
