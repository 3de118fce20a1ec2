// The alarm test: the laser source's alarm record, with the offer to clear it.
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import CheckCircleOutlineRounded from "@mui/icons-material/CheckCircleOutlineRounded";
import WarningAmberRounded from "@mui/icons-material/WarningAmberRounded";
import { DASH } from "@/components/dashboard-colours";
import { alarmRecordLabel } from "./laser-format";
import { Spinner } from "./panel-pieces";
import { useAlarmTest } from "./use-alarm-record";

export function AlarmTestView() {
  const { records, clearing, checking, loaded, check, clear } = useAlarmTest();

  if (checking || !loaded) {
    return (
      <Box>
        <Spinner text="Alarm kaydı kontrol ediliyor..." />
        {!checking && (
          <Box sx={{ textAlign: "center" }}>
            <Button variant="text" onClick={() => void check()}>
              Tekrar Kontrol Et
            </Button>
          </Box>
        )}
      </Box>
    );
  }
  if (records.length > 0) {
    return (
      <Box data-testid="alarm-test-found" sx={{ p: 1.5, borderRadius: "8px", border: `1px solid ${DASH.amber}`, background: "rgba(245, 158, 11, 0.08)" }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 1, color: DASH.amber, fontWeight: 700, mb: 1 }}>
          <WarningAmberRounded />
          <span>{`${records.length} alarm kaydı bulundu`}</span>
        </Box>
        <Box sx={{ maxHeight: 180, overflowY: "auto", fontSize: 13, mb: 1 }}>
          {records.map((name, i) => (
            <Box key={`${i}-${name}`}>{alarmRecordLabel(name)}</Box>
          ))}
        </Box>
        <Typography sx={{ fontSize: 13, mb: 1 }}>Cihazda alarm kaydı mevcut. Temizlemek ister misiniz?</Typography>
        <Button
          fullWidth
          variant="contained"
          disabled={clearing}
          onClick={() => void clear()}
          sx={{ background: DASH.amber, color: "#000", "&:hover": { background: DASH.amber } }}
        >
          {clearing ? <CircularProgress size={20} sx={{ color: "#000" }} /> : "Alarm Kayıtlarını Sil"}
        </Button>
        <Button fullWidth variant="text" onClick={() => void check()} sx={{ mt: 1 }}>
          Tekrar Kontrol Et
        </Button>
      </Box>
    );
  }
  return (
    <Box data-testid="alarm-test-clear" sx={{ p: 1.5, borderRadius: "8px", border: `1px solid ${DASH.green}`, background: "rgba(34, 197, 94, 0.08)", textAlign: "center" }}>
      <CheckCircleOutlineRounded sx={{ color: DASH.green, fontSize: 40 }} />
      <Typography sx={{ fontWeight: 700, color: DASH.green }}>Alarm kaydı yok</Typography>
      <Typography sx={{ fontSize: 13, mb: 1 }}>Test başarılı — cihazda kayıtlı alarm bulunamadı.</Typography>
      <Button variant="outlined" onClick={() => void check()}>
        Tekrar Kontrol Et
      </Button>
    </Box>
  );
}
