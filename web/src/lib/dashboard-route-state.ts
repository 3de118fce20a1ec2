import { useLocation } from "react-router";

export interface DashboardRouteState {
  ip?: string;
  legacy: boolean;
}

/** The machine the device selection page opened the dashboard with. */
export function useDashboardRouteState(): DashboardRouteState {
  const state = useLocation().state as { ip?: unknown; legacy?: unknown } | null;
  const ip = state && typeof state.ip === "string" && state.ip !== "" ? state.ip : undefined;
  return { ip, legacy: state?.legacy === true };
}
