import Card, { type CardProps } from "@mui/material/Card";
import { useTheme } from "@mui/material/styles";

export interface GlassCardProps extends CardProps {
  /** A card laid on another card. */
  onCard?: boolean;
}

/** The translucent card of the start pages. */
export function GlassCard({ onCard = false, sx, ...rest }: GlassCardProps) {
  const theme = useTheme();
  const base = theme.palette.customColors.patternLayout.component.card;
  const c = onCard ? base.onCard : base;
  return (
    <Card
      {...rest}
      sx={[
        {
          background: c.background,
          backdropFilter: c.backdropFilter,
          WebkitBackdropFilter: c.backdropFilter,
          border: c.border,
          boxShadow: c.boxShadow,
          borderRadius: "2px",
          padding: "0.75rem",
          color: c.primary,
          "& .MuiSvgIcon-root": { color: c.primary },
          "& .MuiTypography-root": { color: c.contrastText },
          "& .MuiCardHeader-root": { padding: theme.spacing(5) },
          "& .MuiCardContent-root": { padding: "32px 24px" },
          "& .MuiCardContent-root:last-child": { paddingBottom: "32px" },
          "& .MuiCardActions-root": { padding: "16px 24px" },
        },
        ...(Array.isArray(sx) ? sx : [sx]),
      ]}
    />
  );
}
