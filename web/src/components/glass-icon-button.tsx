import IconButton, { type IconButtonProps } from "@mui/material/IconButton";
import { useTheme } from "@mui/material/styles";

export interface GlassIconButtonProps extends IconButtonProps {
  onCard?: boolean;
}

/** The translucent icon button of the start pages. */
export function GlassIconButton({ onCard = false, sx, ...rest }: GlassIconButtonProps) {
  const theme = useTheme();
  const button = theme.palette.customColors.patternLayout.component.button;
  const look = onCard ? button.onCard : button;
  return (
    <IconButton
      {...rest}
      sx={[
        {
          width: 42,
          height: 42,
          borderRadius: "7px",
          display: "inline-flex",
          alignItems: "center",
          justifyContent: "center",
          padding: 0,
          background: look.background,
          border: look.border,
          boxShadow: look.boxShadow,
          backdropFilter: look.backdropFilter,
          WebkitBackdropFilter: look.backdropFilter,
          color: look.primary,
          transition: "all 0.25s cubic-bezier(.4,0,.2,1)",
          "& .MuiSvgIcon-root": { fontSize: 32, color: "inherit", transition: "color 0.2s" },
          "&:hover": {
            background: button.hover.background,
            border: button.hover.border,
            boxShadow: button.hover.boxShadow,
            color: button.hover.primary,
            transform: "scale(1.05) translateY(-2px)",
          },
          "&:active": {
            background: button.active.background,
            border: button.active.border,
            boxShadow: button.active.boxShadow,
            color: button.active.primary,
          },
        },
        ...(Array.isArray(sx) ? sx : [sx]),
      ]}
    />
  );
}
