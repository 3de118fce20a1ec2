// The bar above every dashboard page: logo (with the settings gesture), the
// laser status, the link quality, the design-file upload and the theme switch.
import { useEffect, useRef, useState } from "react";
import AppBar from "@mui/material/AppBar";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Toolbar from "@mui/material/Toolbar";
import { useTheme } from "@mui/material/styles";
import FileUploadRounded from "@mui/icons-material/FileUploadRounded";
import { toast } from "react-toastify";
import { commands, events } from "@/lib/bindings";
import { ProductLogo } from "@/components/product-logo";
import { ThemeToggleButton } from "@/components/theme-toggle-button";
import { LaserStatusBar } from "@/features/laser/laser-status-bar";
import { ConnectionQualityIndicator } from "@/features/screen/connection-quality";
import { useDashboardRouteState } from "@/lib/dashboard-route-state";
import { requestLaserSettings } from "./laser-settings-request";
import { useLogoGesture } from "./logo-gesture";
import { UploadProgressDialog } from "./upload-progress-dialog";

function useUpload() {
  const [uploading, setUploading] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const [fileName, setFileName] = useState("");
  // Progress counts only while an upload is under way: a late event must not
  // reopen a dialog that has no close control.
  const active = useRef(false);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    void events.uploadProgressEvent
      .listen((event) => {
        const p = event.payload;
        if (!active.current || !p || typeof p.percent !== "number") return;
        setFileName(typeof p.file_name === "string" ? p.file_name : "");
        setPercent(p.percent);
      })
      .then((u) => {
        if (live) unlisten = u;
        else u();
      });
    return () => {
      live = false;
      active.current = false;
      unlisten?.();
    };
  }, []);

  const upload = async () => {
    if (active.current) return;
    active.current = true;
    setUploading(true);
    try {
      const result = await commands.uploadFile();
      if (result.status === "ok") toast.success("Dosya başarıyla yüklendi.");
      else toast.error(result.error);
    } catch (err) {
      toast.error(err instanceof Error ? err.message : String(err));
    } finally {
      active.current = false;
      setUploading(false);
      setPercent(null);
      setFileName("");
    }
  };
  return { uploading, percent, fileName, upload };
}

export function DashboardAppBar() {
  const theme = useTheme();
  const layout = theme.palette.customColors.layout;
  const { ip, legacy } = useDashboardRouteState();
  const onLogo = useLogoGesture(requestLaserSettings);
  const { uploading, percent, fileName, upload } = useUpload();
  const button = layout.component.button;

  return (
    <AppBar
      position="fixed"
      elevation={0}
      sx={{ height: 88, background: "transparent", boxShadow: "none", px: "32px", pt: "32px", boxSizing: "border-box" }}
    >
      <Toolbar
        sx={{
          minHeight: "72px !important",
          height: 72,
          borderRadius: `${theme.shape.borderRadius}px`,
          background: layout.appbar.background,
          border: layout.appbar.border,
          boxShadow: layout.appbar.boxShadow,
          display: "flex",
          justifyContent: "space-between",
          gap: 2,
        }}
      >
        <Box sx={{ display: "flex", alignItems: "center", gap: 2, minWidth: 0 }}>
          <Box onClick={onLogo} data-testid="app-bar-logo" sx={{ cursor: "default", display: "flex", flexShrink: 0 }}>
            <ProductLogo width={222.63} height={54} />
          </Box>
          {ip && <LaserStatusBar ip={ip} legacy={legacy} />}
          {ip && <ConnectionQualityIndicator />}
        </Box>
        <Box sx={{ display: "flex", alignItems: "center", gap: 2 }}>
          <Button
            startIcon={<FileUploadRounded />}
            data-testid="upload-button"
            disabled={uploading}
            onClick={() => void upload()}
            sx={{
              minWidth: 120,
              color: button.onCard.primary,
              background: button.onCard.background,
              boxShadow: button.onCard.boxShadow,
              "&:hover": { color: button.hover.primary, background: button.hover.background, boxShadow: button.hover.boxShadow },
            }}
          >
            Dosya Yükle
          </Button>
          <ThemeToggleButton variant="appBar" />
        </Box>
      </Toolbar>
      <UploadProgressDialog percent={percent} fileName={fileName} />
    </AppBar>
  );
}
