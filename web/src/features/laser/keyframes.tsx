// The connection-quality indicator's import path of the dashboard keyframes.
export { DashboardKeyframes } from "@/components/dashboard-keyframes";
