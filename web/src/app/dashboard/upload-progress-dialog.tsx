import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";

/** The running upload's progress; it has no close control of its own. */
export function UploadProgressDialog({ percent, fileName }: { percent: number | null; fileName: string }) {
  const dialog = useTheme().palette.customColors.layout.component.dialog;
  const value = percent === null ? 0 : Math.min(100, Math.max(0, percent));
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
        {fileName !== "" && (
          <Typography data-testid="upload-file-name" noWrap sx={{ maxWidth: 280, overflow: "hidden", textOverflow: "ellipsis" }}>
            {fileName}
          </Typography>
        )}
      </DialogContent>
    </Dialog>
  );
}
