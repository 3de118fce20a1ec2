import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "react-toastify";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import List from "@mui/material/List";
import ListItem from "@mui/material/ListItem";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import ArrowBack from "@mui/icons-material/ArrowBack";
import NetworkWifi1Bar from "@mui/icons-material/NetworkWifi1Bar";
import NetworkWifi2Bar from "@mui/icons-material/NetworkWifi2Bar";
import Refresh from "@mui/icons-material/Refresh";
import SignalWifi4Bar from "@mui/icons-material/SignalWifi4Bar";
import { GlassCard } from "@/components/glass-card";
import { GlassIconButton } from "@/components/glass-icon-button";
import { commands, type WifiClient } from "@/lib/bindings";
import { errorText, isRecord, textOf } from "@/lib/text";
import { hexToRgba } from "@/lib/hex-to-rgba";
import { pollChain } from "@/lib/poll-chain";

export const PERMISSION_MESSAGES: Record<string, string> = {
  services_disabled:
    "Konum Servisleri kapalı. WiFi ağlarını taramak için Sistem Ayarları'ndan Konum Servisleri'ni açın.",
  denied: "Uygulamanın konum izni yok. WiFi ağlarını taramak için Sistem Ayarları'ndan izin verin.",
  not_determined: "Konum izni bekleniyor. İzin diyaloğunu onaylayın veya Sistem Ayarları'ndan izin verin.",
};
const UNVERIFIED_PERMISSION = "Konum izni doğrulanamadı.";
export const PERMISSION_WAIT_MS = 1000;
export const PERMISSION_REREADS = 30;

export function permissionMessage(state: string): string {
  return PERMISSION_MESSAGES[state] ?? UNVERIFIED_PERMISSION;
}

/** Full icon from 66, two bars from 33, one bar below. */
export function SignalIcon({ signal }: { signal: number }) {
  if (signal >= 66) return <SignalWifi4Bar data-testid="signal-full" />;
  if (signal >= 33) return <NetworkWifi2Bar data-testid="signal-two" />;
  return <NetworkWifi1Bar data-testid="signal-one" />;
}

async function readPermission(): Promise<string> {
  try {
    const result = await commands.wifiPermissionState();
    return result.status === "ok" && typeof result.data === "string" ? result.data : "authorized";
  } catch {
    return "authorized";
  }
}

/** Lists the machines' Wi-Fi networks and joins the chosen one. */
export function WifiSelectPage() {
  const theme = useTheme();
  const navigate = useNavigate();
  const [networks, setNetworks] = useState<WifiClient[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [permission, setPermission] = useState("authorized");
  const live = useRef(true);
  const rereads = useRef(new Set<() => void>());
  const joining = useRef(false);

  const fetchNetworks = useCallback(async () => {
    setLoading(true);
    setError("");
    try {
      const result = await commands.getWifiSsids();
      if (!live.current) return;
      if (result.status === "ok") {
        setNetworks(Array.isArray(result.data) ? result.data.filter(isRecord) : []);
      } else {
        setNetworks([]);
        setError(result.error);
      }
    } catch (err) {
      console.error("Error fetching WiFi devices:", err);
    } finally {
      if (live.current) setLoading(false);
    }
  }, []);

  const refresh = useCallback(async () => {
    setLoading(true);
    setError("");
    setNetworks([]);
    let state = await readPermission();
    if (state === "not_determined") {
      try {
        await commands.wifiCheck();
      } catch (err) {
        console.error("Wi-Fi check failed:", err);
      }
      if (!live.current) return;
      // Re-read a second after each answer until the system has decided;
      // leaving the page stops the chain (and this refresh with it).
      let reads = 0;
      let stop = () => {};
      state = await new Promise<string>((resolve) => {
        stop = pollChain(
          readPermission,
          (next) => {
            if (next === "not_determined" && ++reads < PERMISSION_REREADS) return PERMISSION_WAIT_MS;
            resolve(next);
            return null;
          },
          PERMISSION_WAIT_MS,
        );
        rereads.current.add(stop);
      });
      rereads.current.delete(stop);
    }
    if (!live.current) return;
    setPermission(state);
    if (state === "authorized") await fetchNetworks();
    else setLoading(false);
  }, [fetchNetworks]);

  useEffect(() => {
    live.current = true;
    // The set itself lives as long as the page; only its content changes.
    const pending = rereads.current;
    void refresh();
    return () => {
      live.current = false;
      for (const stop of pending) stop();
      pending.clear();
    };
  }, [refresh]);

  // One join at a time: a click while one runs is ignored.
  const join = async (ssid: string) => {
    if (joining.current) return;
    joining.current = true;
    try {
      const result = await commands.connectWifi(ssid);
      if (result.status === "error") toast.error(`WiFi bağlantı hatası: ${result.error}`);
    } catch (err) {
      toast.error(`WiFi bağlantı hatası: ${errorText(err)}`);
    } finally {
      joining.current = false;
    }
    console.log("Selected WiFi device:", ssid);
    if (live.current) navigate("/select-device");
  };

  const warning = theme.palette.warning.main;
  const hover = hexToRgba(theme.palette.customColors.patternLayout.primary, 0.12);

  let body;
  if (loading) {
    body = (
      <Box role="progressbar" aria-label="loading" sx={{ minHeight: 120, display: "flex", alignItems: "center", justifyContent: "center" }}>
        <CircularProgress />
      </Box>
    );
  } else if (permission !== "authorized") {
    body = (
      <Box sx={{ p: 2, display: "flex", flexDirection: "column", gap: 2, alignItems: "flex-start" }}>
        <Typography variant="body2" sx={{ color: `${warning} !important` }}>
          {permissionMessage(permission)}
        </Typography>
        <Button
          variant="outlined"
          color="warning"
          onClick={() => void commands.openLocationSettings().catch((err) => console.error("Opening the settings failed:", err))}
        >
          Ayarları Aç
        </Button>
      </Box>
    );
  } else if (networks.length > 0) {
    body = (
      <List dense disablePadding aria-label="networks">
        {networks.map((network) => {
          const ssid = textOf(network.ssid);
          const signal = typeof network.signal === "number" ? network.signal : 0;
          return (
            <ListItemButton key={ssid} onClick={() => void join(ssid)} sx={{ "&:hover": { backgroundColor: hover } }}>
              <ListItemIcon sx={{ "& .MuiSvgIcon-root": { color: `${theme.palette.primary.main} !important` } }}>
                <SignalIcon signal={signal} />
              </ListItemIcon>
              <ListItemText primary={ssid} secondary={`Sinyal: %${signal}`} />
            </ListItemButton>
          );
        })}
      </List>
    );
  } else {
    body = (
      <ListItem>
        {error !== "" ? (
          <Typography variant="body2" sx={{ color: `${warning} !important` }}>
            {error}
          </Typography>
        ) : (
          <Typography variant="body2" sx={{ color: `${theme.palette.text.secondary} !important` }}>
            Hiç WiFi cihazı bulunamadı.
          </Typography>
        )}
      </ListItem>
    );
  }

  return (
    <GlassCard sx={{ borderRadius: 2, maxHeight: "85vh", minWidth: 320, width: 480, maxWidth: "92vw", display: "flex", flexDirection: "column" }}>
      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 2, p: 2 }}>
        <Typography variant="h5" component="h1" sx={{ fontWeight: 600 }}>
          WiFi Cihazı Seçin
        </Typography>
        <GlassIconButton onCard aria-label="Yenile" disabled={loading} onClick={() => void refresh()}>
          <Refresh />
        </GlassIconButton>
      </Box>
      <GlassCard onCard sx={{ maxHeight: 480, overflowY: "auto", mx: 2 }}>
        {body}
      </GlassCard>
      <Box sx={{ p: 2 }}>
        <Button variant="outlined" startIcon={<ArrowBack />} onClick={() => navigate("/")}>
          Geri
        </Button>
      </Box>
    </GlassCard>
  );
}
