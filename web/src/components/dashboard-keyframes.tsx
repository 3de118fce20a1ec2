// The dashboard's animations under their own names, so that a component
// refers to them as "pulse 1.5s infinite" and a page inspection finds them.
import GlobalStyles from "@mui/material/GlobalStyles";

const fade = (low: number) => ({ "0%": { opacity: 1 }, "50%": { opacity: low }, "100%": { opacity: 1 } });

const styles = {
  "@keyframes pulse": fade(0.6),
  "@keyframes serialPulse": fade(0.3),
  "@keyframes connPulse": fade(0.4),
  // The glow colour comes from the animated element's --alarm-glow.
  "@keyframes alarmPulse": {
    "0%": { boxShadow: "none" },
    "50%": { boxShadow: "0 0 8px var(--alarm-glow)" },
    "100%": { boxShadow: "none" },
  },
};

export function DashboardKeyframes() {
  return <GlobalStyles styles={styles} />;
}
