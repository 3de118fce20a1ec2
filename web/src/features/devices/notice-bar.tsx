import Alert from "@mui/material/Alert";
import Snackbar from "@mui/material/Snackbar";
import type { NoticeSeverity } from "./device-transfer";

export interface Notice {
  id: number;
  severity: NoticeSeverity;
  message: string;
}

export const NOTICE_MS = 3500;

/** The device page's own notice bar: one message at a time, top centre. */
export function NoticeBar({ notice, onClose }: { notice: Notice | null; onClose(): void }) {
  return (
    <Snackbar
      key={notice?.id}
      open={notice !== null}
      autoHideDuration={NOTICE_MS}
      onClose={() => onClose()}
      anchorOrigin={{ vertical: "top", horizontal: "center" }}
    >
      {notice ? (
        <Alert variant="filled" severity={notice.severity} onClose={onClose} sx={{ minWidth: 300 }}>
          {notice.message}
        </Alert>
      ) : undefined}
    </Snackbar>
  );
}
