// The locked panel: the access code, checked against its stored hash.
import { useState } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { checkAccessCode } from "@/config/access-code";
import { useMounted } from "@/lib/use-mounted";

export function AccessCodeForm({ onUnlock }: { onUnlock(): void }) {
  const [entered, setEntered] = useState("");
  const [wrong, setWrong] = useState(false);
  const [checking, setChecking] = useState(false);
  const mounted = useMounted();

  const submit = async () => {
    if (checking) return;
    setChecking(true);
    const text = entered;
    let ok: boolean;
    try {
      ok = await checkAccessCode(text);
    } catch {
      ok = false;
    }
    if (!mounted.current) return;
    setChecking(false);
    // A wrong code stays in the field, marked, for the operator to correct.
    if (ok) onUnlock();
    else setWrong(true);
  };

  return (
    <Box
      component="form"
      noValidate
      autoComplete="off"
      onSubmit={(e: React.FormEvent) => {
        e.preventDefault();
        void submit();
      }}
      sx={{ display: "flex", flexDirection: "column", gap: 2, pt: 2 }}
    >
      <Typography sx={{ fontSize: 13, textAlign: "center" }}>Ayarlara erişmek için şifre girin</Typography>
      <TextField
        label="Şifre"
        type="password"
        autoFocus
        autoComplete="off"
        value={entered}
        error={wrong}
        helperText={wrong ? "Yanlış şifre" : undefined}
        onChange={(e) => {
          setEntered(e.target.value);
          setWrong(false);
        }}
        slotProps={{ htmlInput: { "data-testid": "access-code" } }}
      />
      <Button type="submit" variant="contained" disabled={checking}>
        Giriş
      </Button>
    </Box>
  );
}
