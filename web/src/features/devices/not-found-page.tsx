import { useNavigate } from "react-router";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import ArrowBack from "@mui/icons-material/ArrowBack";
import { GlassCard } from "@/components/glass-card";
import { useSettings } from "@/lib/settings-context";
import { resolveThemeName, ThemeName } from "@/lib/ui-settings";

function BrowserWindow404({ color }: { color: string }) {
  return (
    <svg width="128" height="128" viewBox="0 0 128 128" role="img" aria-label="404">
      <rect x="8" y="16" width="112" height="96" rx="8" fill="none" stroke={color} strokeWidth="6" />
      <line x1="8" y1="38" x2="120" y2="38" stroke={color} strokeWidth="6" />
      <circle cx="22" cy="27" r="3.5" fill={color} />
      <circle cx="34" cy="27" r="3.5" fill={color} />
      <circle cx="46" cy="27" r="3.5" fill={color} />
      <text x="64" y="90" textAnchor="middle" fontSize="34" fontWeight="700" fill={color} fontFamily="inherit">
        404
      </text>
    </svg>
  );
}

/** The page of every path that no other page takes. */
export function NotFoundPage() {
  const theme = useTheme();
  const navigate = useNavigate();
  const { settings } = useSettings();
  const colour = resolveThemeName(settings.themeName) === ThemeName.TENEBRIS ? "#F9F9F9" : "#242424";
  return (
    <GlassCard sx={{ borderRadius: 2, minWidth: 320 }}>
      <Box sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 2, p: 4 }}>
        <BrowserWindow404 color={colour} />
        <Typography variant="h5" component="h1" sx={{ color: `${theme.palette.error.main} !important`, fontWeight: 600 }}>
          Sayfa Bulunamadı
        </Typography>
        <Button variant="outlined" startIcon={<ArrowBack />} onClick={() => navigate(-1)}>
          Geri
        </Button>
      </Box>
    </GlassCard>
  );
}
