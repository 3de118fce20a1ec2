import Box from "@mui/material/Box";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import { APP_VERSION, MAKER_NAME, MAKER_URL } from "@/config/app-config";
import { openUrl } from "@/lib/shell";

/** The maker's name (opens the maker's site in the browser) and the version. */
export function PatternFooter() {
  const theme = useTheme();
  const footer = theme.palette.customColors.patternLayout.footer;
  const open = (event: React.MouseEvent) => {
    event.preventDefault();
    openUrl(MAKER_URL).catch((err) => console.error("Opening the maker's site failed:", err));
  };
  return (
    <Box
      component="footer"
      sx={{
        position: "fixed",
        bottom: "3px",
        left: 0,
        width: "100%",
        height: 48,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        zIndex: 10,
        userSelect: "none",
        color: footer.contrastText,
        background: footer.background,
        border: footer.border,
        boxShadow: footer.boxShadow,
        backdropFilter: footer.backdropFilter,
        WebkitBackdropFilter: footer.backdropFilter,
      }}
    >
      <Typography variant="body2" component="div" sx={{ color: "inherit" }}>
        ©{" "}
        <Link
          href={MAKER_URL}
          onClick={open}
          underline="none"
          sx={{ color: "inherit", cursor: "pointer", fontWeight: 600 }}
        >
          {MAKER_NAME}
        </Link>{" "}
        · {APP_VERSION}
      </Typography>
    </Box>
  );
}
