import { Route, Routes } from "react-router";
import { DashboardLayout } from "@/features/dashboard/dashboard-layout";
import { DeviceSelectPage } from "@/features/devices/device-select-page";
import { NotFoundPage } from "@/features/devices/not-found-page";
import { PatternLayout } from "@/features/pattern/pattern-layout";
import { ScreenCheckPage } from "@/features/screen/screen-check-page";
import { ConnectionTypePage } from "@/features/wifi/connection-type-page";
import { WifiSelectPage } from "@/features/wifi/wifi-select-page";

/**
 * Every page of the front end. The dashboard and VNC routes keep an empty
 * page area inside their layout until their pages are mounted there.
 */
export function RouteTable() {
  return (
    <Routes>
      <Route path="/screen-check" element={<ScreenCheckPage />} />
      <Route element={<PatternLayout />}>
        <Route path="/" element={<ConnectionTypePage />} />
        <Route path="/select-wifi-connection" element={<WifiSelectPage />} />
        <Route path="/select-device" element={<DeviceSelectPage />} />
        <Route path="*" element={<NotFoundPage />} />
      </Route>
      <Route element={<DashboardLayout />}>
        <Route path="/dashboard">
          <Route index element={null} />
          <Route path="overview" element={null} />
          <Route path="test" element={null} />
          <Route path="*" element={null} />
        </Route>
        <Route path="/vnc" element={null} />
      </Route>
    </Routes>
  );
}
