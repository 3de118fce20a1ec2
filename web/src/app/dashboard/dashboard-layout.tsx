import { Outlet } from "react-router";
import Box from "@mui/material/Box";
import { useTheme } from "@mui/material/styles";
import { DashboardAppBar } from "./dashboard-app-bar";

/** The frame of the pages shown once a machine is chosen: the app bar above the routed page. */
export function DashboardLayout() {
  const theme = useTheme();
  return (
    <Box
      className="layout-wrapper"
      sx={{ width: "100%", minHeight: "100vh", display: "flex", flexDirection: "row", background: theme.palette.customColors.layout.background }}
    >
      <DashboardAppBar />
      <Box
        className="layout-content-wrapper"
        sx={{ flexGrow: 1, minWidth: 0, display: "flex", flexDirection: "column", justifyContent: "flex-end", alignItems: "center" }}
      >
        <Box
          component="main"
          className="layout-page-content"
          sx={{
            width: "calc(100% - 32px)",
            height: "100vh",
            paddingTop: "88px",
            overflowY: "auto",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
          }}
        >
          <Outlet />
        </Box>
      </Box>
    </Box>
  );
}
