import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "react-toastify";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import List from "@mui/material/List";
import ListItem from "@mui/material/ListItem";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import ArrowBack from "@mui/icons-material/ArrowBack";
import DeleteOutline from "@mui/icons-material/DeleteOutline";
import EditOutlined from "@mui/icons-material/EditOutlined";
import FileDownloadOutlined from "@mui/icons-material/FileDownloadOutlined";
import FileUploadOutlined from "@mui/icons-material/FileUploadOutlined";
import History from "@mui/icons-material/History";
import Refresh from "@mui/icons-material/Refresh";
import Sensors from "@mui/icons-material/Sensors";
import { GlassCard } from "@/components/glass-card";
import { GlassIconButton } from "@/components/glass-icon-button";
import { commands, type Machine } from "@/lib/bindings";
import { errorText, isRecord, textOf } from "@/lib/text";
import { hexToRgba } from "@/lib/hex-to-rgba";
import { exportDeviceList, importDeviceList, type NoticeSeverity } from "./device-transfer";
import { EditIpDialog } from "./edit-ip-dialog";
import { normalizeIpv4 } from "./ipv4";
import { NoticeBar, type Notice } from "./notice-bar";
import { isLegacySerial, isVncSerial } from "./route-lists";
import { useSavedDevices, type SavedDevice } from "./saved-devices-store";

type Discovered = Record<string, Partial<Machine>>;

function twoLines(serial: string, ip: string, alwaysSerial: boolean) {
  return (
    <>
      {(alwaysSerial || serial !== "") && (
        <>
          {`Seri No: ${serial}`}
          <br />
        </>
      )}
      {`IP: ${ip}`}
    </>
  );
}

/** Where the operator picks the machine to work with. */
export function DeviceSelectPage() {
  const theme = useTheme();
  const navigate = useNavigate();
  const devices = useSavedDevices((s) => s.devices);
  const touchDevice = useSavedDevices((s) => s.touchDevice);
  const removeDevice = useSavedDevices((s) => s.removeDevice);
  const importDevices = useSavedDevices((s) => s.importDevices);

  const [discovered, setDiscovered] = useState<Discovered | null>(null);
  const [loading, setLoading] = useState(true);
  const [editing, setEditing] = useState<SavedDevice | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const mounted = useRef(true);
  const noticeId = useRef(0);

  const notify = useCallback((severity: NoticeSeverity, message: string) => {
    if (mounted.current) setNotice({ id: ++noticeId.current, severity, message });
  }, []);

  const discover = useCallback(async () => {
    setLoading(true);
    try {
      const result = await commands.getDevices([]);
      if (result.status === "ok" && isRecord(result.data) && mounted.current) {
        setDiscovered(result.data as Discovered);
      }
    } catch (err) {
      console.error("Error fetching devices:", err);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void discover();
    return () => {
      mounted.current = false;
    };
  }, [discover]);

  const connectToDevice = async (ip: string, name: string, serialNumber: string) => {
    const address = normalizeIpv4(ip);
    // A list that cannot be stored is reported; the machine is connected all
    // the same. The page's own bar goes with the page, so the report is a
    // toast of the whole window, still on show where the connection leads.
    try {
      touchDevice({ ip: address, name, serialNumber });
    } catch (err) {
      toast.error(errorText(err));
    }
    try {
      if (isVncSerial(serialNumber)) {
        navigate("/vnc", { state: { ip: address } });
        return;
      }
      const legacy = isLegacySerial(serialNumber);
      const result = await commands.start(address);
      if (result.status === "ok") navigate("/dashboard", { state: { ip: address, legacy } });
      else notify("error", `Bağlantı hatası: ${result.error}`);
    } catch (err) {
      notify("error", `Bağlantı hatası: ${errorText(err)}`);
    }
  };

  const iconColour = hexToRgba(theme.palette.customColors.patternLayout.primary, 0.6);
  const rowHover = { "&:hover": { backgroundColor: hexToRgba(theme.palette.customColors.patternLayout.primary, 0.12) } };
  const entries = discovered ? Object.entries(discovered) : [];

  return (
    <>
      <GlassCard sx={{ borderRadius: 2, maxHeight: "80vh", minWidth: 320, width: 560, maxWidth: "92vw", display: "flex", flexDirection: "column" }}>
        <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 2, p: 2 }}>
          <Typography variant="h5" component="h1" sx={{ fontWeight: 600 }}>
            Cihaz Seçin
          </Typography>
          <Box sx={{ display: "flex", gap: 2 }}>
            <Tooltip title="İçe Aktar">
              <span>
                <GlassIconButton onCard aria-label="İçe Aktar" onClick={() => void importDeviceList(importDevices, notify)}>
                  <FileUploadOutlined />
                </GlassIconButton>
              </span>
            </Tooltip>
            <Tooltip title="Dışa Aktar">
              <span>
                <GlassIconButton
                  onCard
                  aria-label="Dışa Aktar"
                  disabled={devices.length === 0}
                  onClick={() => void exportDeviceList(useSavedDevices.getState().devices, notify)}
                >
                  <FileDownloadOutlined />
                </GlassIconButton>
              </span>
            </Tooltip>
            <Tooltip title="Yenile">
              <span>
                <GlassIconButton onCard aria-label="Yenile" disabled={loading} onClick={() => void discover()}>
                  <Refresh />
                </GlassIconButton>
              </span>
            </Tooltip>
          </Box>
        </Box>

        <GlassCard onCard sx={{ maxHeight: 480, overflowY: "auto", mx: 2 }}>
          {loading ? (
            <Box role="progressbar" aria-label="loading" sx={{ minHeight: 120, display: "flex", alignItems: "center", justifyContent: "center" }}>
              <CircularProgress />
            </Box>
          ) : (
            <List dense disablePadding aria-label="devices">
              {entries.length === 0 ? (
                <ListItem>
                  <Typography variant="body2" sx={{ color: `${theme.palette.text.secondary} !important` }}>
                    Keşfedilen cihaz yok.
                  </Typography>
                </ListItem>
              ) : (
                entries.map(([address, machine]) => {
                  const m = isRecord(machine) ? machine : {};
                  const name = textOf(m.name);
                  const serial = textOf(m.serial_number);
                  return (
                    <ListItemButton key={`d-${address}`} sx={rowHover} onClick={() => void connectToDevice(address, name, serial)}>
                      <ListItemIcon>
                        <Sensors sx={{ color: `${theme.palette.primary.main} !important` }} />
                      </ListItemIcon>
                      <ListItemText primary={name !== "" ? name : address} secondary={twoLines(serial, address, false)} />
                    </ListItemButton>
                  );
                })
              )}
              {devices.length > 0 && (
                <>
                  <ListItem sx={{ pt: 2 }}>
                    <Typography variant="overline" component="h2" sx={{ lineHeight: 1.5 }}>
                      Önceki Bağlanılanlar
                    </Typography>
                  </ListItem>
                  {devices.map((device, index) => {
                    const name = textOf(device.name);
                    const serial = textOf(device.serialNumber);
                    const ip = textOf(device.ip);
                    return (
                      <ListItem
                        key={`s-${serial}-${index}`}
                        disablePadding
                        secondaryAction={
                          <Box sx={{ display: "flex", gap: 0.5 }}>
                            <Tooltip title="IP düzenle">
                              <IconButton
                                size="small"
                                aria-label="IP düzenle"
                                onClick={(e) => {
                                  e.stopPropagation();
                                  setEditing(device);
                                }}
                                sx={{ color: iconColour, "& .MuiSvgIcon-root": { color: `${iconColour} !important` } }}
                              >
                                <EditOutlined fontSize="small" />
                              </IconButton>
                            </Tooltip>
                            <Tooltip title="Sil">
                              <IconButton
                                size="small"
                                aria-label="Sil"
                                onClick={(e) => {
                                  e.stopPropagation();
                                  try {
                                    removeDevice(serial);
                                  } catch (err) {
                                    notify("error", errorText(err));
                                  }
                                }}
                                sx={{ color: iconColour, "& .MuiSvgIcon-root": { color: `${iconColour} !important` } }}
                              >
                                <DeleteOutline fontSize="small" />
                              </IconButton>
                            </Tooltip>
                          </Box>
                        }
                      >
                        <ListItemButton sx={{ ...rowHover, pr: 12 }} onClick={() => void connectToDevice(ip, name, serial)}>
                          <ListItemIcon>
                            <History />
                          </ListItemIcon>
                          <ListItemText
                            primary={name !== "" ? name : serial}
                            slotProps={{ primary: { noWrap: true } }}
                            secondary={twoLines(serial, ip, true)}
                          />
                        </ListItemButton>
                      </ListItem>
                    );
                  })}
                </>
              )}
            </List>
          )}
        </GlassCard>

        <Box sx={{ p: 2 }}>
          <Button variant="outlined" startIcon={<ArrowBack />} onClick={() => navigate("/")}>
            Geri
          </Button>
        </Box>
      </GlassCard>

      <EditIpDialog open={editing !== null} device={editing} onClose={() => setEditing(null)} />
      <NoticeBar notice={notice} onClose={() => setNotice(null)} />
    </>
  );
}
