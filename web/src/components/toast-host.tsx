import GlobalStyles from "@mui/material/GlobalStyles";
import { useTheme } from "@mui/material/styles";
import { ToastContainer } from "react-toastify";

export type ToastType = "primary" | "secondary" | "success" | "error" | "warning" | "info";

/** Progress-bar gradients of the toasts, left colour to right colour. */
export const toastGradients: Record<ToastType, [string, string]> = {
  primary: ["#ff4c51", "#e64449"],
  secondary: ["#9C9FA4", "#777B82"],
  success: ["#6AD01F", "#4CB200"],
  error: ["#FF6166", "#E04347"],
  warning: ["#FFCA64", "#E09E00"],
  info: ["#32BAFF", "#139CE0"],
};

/** The single toast container: top left, 3 s a toast. */
export function ToastHost() {
  const theme = useTheme();
  const background = theme.palette.customColors.layout.component.toastMessage.background;
  return (
    <>
      <GlobalStyles
        styles={{
          ":root": { "--toastify-color-light": background },
          ".Toastify__toast-theme--light": {
            backdropFilter: "blur(42px) saturate(125%)",
            WebkitBackdropFilter: "blur(42px) saturate(125%)",
          },
        }}
      />
      <ToastContainer
        position="top-left"
        autoClose={3000}
        pauseOnHover
        pauseOnFocusLoss
        icon={false}
        closeButton={false}
        closeOnClick={false}
        theme="light"
        progressClassName="customized-toast-progress"
      />
    </>
  );
}
