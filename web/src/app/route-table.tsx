import { Route, Routes } from "react-router";
import { DashboardLayout } from "@/app/dashboard/dashboard-layout";
import { DashboardOverview, TestPage } from "@/app/dashboard/screen-page";
import { DeviceSelectPage } from "@/features/devices/device-select-page";
import { NotFoundPage } from "@/features/devices/not-found-page";
import { PatternLayout } from "@/features/pattern/pattern-layout";
import { ConnectionTypePage } from "@/features/wifi/connection-type-page";
import { WifiSelectPage } from "@/features/wifi/wifi-select-page";
import { VncPage } from "@/features/vnc/vnc-page";
import { ScreenCheckPage } from "@/testing/screen-check-page";

/** Every page of the front end. */
export function RouteTable() {
  return (
    <Routes>
      {__QVL_TEST_PAGES__ && <Route path="/screen-check" element={<ScreenCheckPage />} />}
      <Route element={<PatternLayout />}>
        <Route path="/" element={<ConnectionTypePage />} />
        <Route path="/select-wifi-connection" element={<WifiSelectPage />} />
        <Route path="/select-device" element={<DeviceSelectPage />} />
        <Route path="*" element={<NotFoundPage />} />
      </Route>
      <Route element={<DashboardLayout />}>
        <Route path="/dashboard">
          <Route index element={<DashboardOverview />} />
          <Route path="overview" element={<DashboardOverview />} />
          <Route path="test" element={<TestPage />} />
          <Route path="*" element={null} />
        </Route>
        <Route path="/vnc" element={<VncPage />} />
      </Route>
    </Routes>
  );
}
