import Box from "@mui/material/Box";

/** The 320 px card of a screen view's state, centred over its picture. */
export function StateCard({ children, testId = "screen-state-card" }: { children: React.ReactNode; testId?: string }) {
  return (
    <Box
      data-testid={testId}
      sx={(theme) => ({
        width: 320,
        p: 4,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        gap: 2,
        textAlign: "center",
        borderRadius: "8px",
        ...theme.palette.customColors.layout.component.card,
      })}
    >
      {children}
    </Box>
  );
}
