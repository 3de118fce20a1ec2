// Small pieces the settings panel's views are built from.
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import { useDashboardTints } from "@/components/dashboard-colours";

/** The panel's card and divider tints for the palette mode. */
export function useTints() {
  const tints = useDashboardTints();
  return {
    card: { background: tints.panel, border: `1px solid ${tints.panelBorder}`, borderRadius: "8px" },
    divider: tints.panelBorder,
  };
}

export function Section({ title, children, action }: { title: string; children: React.ReactNode; action?: React.ReactNode }) {
  const tints = useTints();
  return (
    <Box sx={{ ...tints.card, p: 1.5, mb: 1.5 }}>
      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", mb: 0.5 }}>
        <Typography sx={{ fontSize: 11, fontWeight: 700, letterSpacing: 0.8, opacity: 0.75 }}>{title}</Typography>
        {action}
      </Box>
      {children}
    </Box>
  );
}

export function Spinner({ text }: { text?: string }) {
  return (
    <Box sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 2, py: 6 }}>
      <CircularProgress size={32} />
      {text && <Typography sx={{ fontSize: 13 }}>{text}</Typography>}
    </Box>
  );
}

export function InfoLine({ name, value, testId }: { name: string; value: string; testId: string }) {
  return (
    <Box sx={{ display: "flex", justifyContent: "space-between" }}>
      <span>{name}</span>
      <span data-testid={testId}>{value}</span>
    </Box>
  );
}

export function Tile({ name, value, unit }: { name: string; value: number | undefined; unit: string }) {
  const tints = useTints();
  return (
    <Box data-testid={`tile-${name}`} sx={{ ...tints.card, flex: 1, p: 1, textAlign: "center" }}>
      <Typography sx={{ fontSize: 10, fontWeight: 700, opacity: 0.7 }}>{name}</Typography>
      <Typography sx={{ fontSize: 15, fontWeight: 700 }}>
        {value ?? "-"}
        <span style={{ fontSize: 10, marginLeft: 2 }}>{unit}</span>
      </Typography>
    </Box>
  );
}
