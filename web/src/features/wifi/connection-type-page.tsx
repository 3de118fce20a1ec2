import { useEffect, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import Lan from "@mui/icons-material/Lan";
import Wifi from "@mui/icons-material/Wifi";
import { GlassCard } from "@/components/glass-card";
import { ProductLogo } from "@/components/product-logo";
import { commands } from "@/lib/bindings";

function Tile({ icon, label, disabled, onClick }: { icon: ReactNode; label: string; disabled?: boolean; onClick(): void }) {
  const theme = useTheme();
  const button = theme.palette.customColors.patternLayout.component.button;
  return (
    <Button
      disabled={disabled}
      onClick={onClick}
      sx={{
        width: 140,
        minHeight: 156,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 1.5,
        background: button.onCard.background,
        border: button.onCard.border,
        boxShadow: button.onCard.boxShadow,
        color: button.onCard.primary,
        backdropFilter: "blur(7px)",
        WebkitBackdropFilter: "blur(7px)",
        transition: "all 0.3s ease",
        "& .MuiSvgIcon-root": { fontSize: 48, color: "inherit !important" },
        "&:hover": {
          background: button.active.background,
          border: button.active.border,
          boxShadow: button.active.boxShadow,
          color: button.active.primary,
          filter: button.active.filter,
          transform: "scale(1.05) translateY(-5px)",
        },
        "&.Mui-disabled": { opacity: 0.5, color: button.onCard.primary },
      }}
    >
      {icon}
      <Typography component="span" sx={{ fontWeight: 600, color: "inherit !important" }}>
        {label}
      </Typography>
    </Button>
  );
}

/** The start page: over a machine's own Wi-Fi, or over the local network. */
export function ConnectionTypePage() {
  const navigate = useNavigate();
  const [wifiDisabled, setWifiDisabled] = useState(true);

  useEffect(() => {
    let live = true;
    commands
      .wifiCheck()
      .then((result) => {
        if (live && result.status === "ok") setWifiDisabled(false);
      })
      .catch((err) => console.error("Wi-Fi check failed:", err));
    return () => {
      live = false;
    };
  }, []);

  return (
    <GlassCard sx={{ borderRadius: 2 }}>
      <Box sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 3, p: 4 }}>
        <ProductLogo width={192} />
        <Typography variant="h6" component="h1" sx={{ fontWeight: 700 }}>
          Cihaz Bağlantı Tipi Seçin
        </Typography>
        <Box sx={{ display: "flex", gap: 3 }}>
          <Tile icon={<Wifi />} label="Kablosuz Ağ" disabled={wifiDisabled} onClick={() => navigate("/select-wifi-connection")} />
          <Tile icon={<Lan />} label="Yerel Ağ" onClick={() => navigate("/select-device")} />
        </Box>
      </Box>
    </GlassCard>
  );
}
