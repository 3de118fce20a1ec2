// The laser settings view: readings, switches, priority, parameter rows and
// the alarm record. State and actions come from useLaserSettings; the pieces
// here only show them.
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import type { ExtConfig, InsideControlStatus } from "@/lib/bindings";
import { DASH } from "@/components/dashboard-colours";
import { alarmRecordLabel, formatRunTime } from "./laser-format";
import { D_KEYS, PARAMETER_ROWS, RED_ROW, WAYS, type Live, type RowSpec, type Way } from "./laser-settings-model";
import { InfoLine, Section, Spinner, Tile, useTints } from "./panel-pieces";
import { ModeToggleRow, OnOffToggleRow, ParameterRow } from "./panel-rows";
import { useLaserSettings, type LaserSettings } from "./use-laser-settings";

function Readings({ serial, live }: { serial: string; live: Live | null }) {
  const tints = useTints();
  return (
    <>
      <Box sx={{ ...tints.card, p: 1.5, mb: 1.5, fontSize: 12 }}>
        {serial !== "" && <InfoLine name="S/N" value={serial} testId="laser-sn" />}
        <InfoLine name="Laser" value={formatRunTime(live?.laserTimes ?? 0)} testId="laser-run-time" />
        <InfoLine name="Cihaz" value={formatRunTime(live?.redTimes ?? 0)} testId="device-run-time" />
      </Box>
      <Box sx={{ display: "flex", gap: 1, mb: 1.5 }}>
        <Tile name="PWR" value={live?.power} unit="%" />
        <Tile name="FRQ" value={live?.freq} unit="kHz" />
        <Tile name="PLS" value={live?.pw} unit="ns" />
      </Box>
      <Box sx={{ display: "flex", justifyContent: "space-between", mb: 1.5 }}>
        {D_KEYS.map((k, i) => {
          const on = live?.d[i] === true;
          return (
            <Box key={k} data-testid={`io-${k}`} data-on={on ? "true" : "false"} sx={{ textAlign: "center", fontSize: 10, fontWeight: 700 }}>
              <Box sx={{ width: 10, height: 10, mx: "auto", borderRadius: "50%", background: on ? DASH.green : tints.divider }} />
              {`D${i}`}
            </Box>
          );
        })}
      </Box>
    </>
  );
}

function ControlSection({
  control,
  ext,
  onSwitch,
  onExt,
}: {
  control: InsideControlStatus | null;
  ext: ExtConfig | null;
  onSwitch(name: keyof InsideControlStatus, value: boolean): void;
  onExt(name: keyof ExtConfig, value: boolean): void;
}) {
  return (
    <Section title="KONTROL">
      <ModeToggleRow label="MO" isInt={control?.mo ?? false} color={DASH.green} disabled={!control} onToggle={(v) => onSwitch("mo", v)} />
      <ModeToggleRow label="PA" isInt={control?.pa ?? false} color={DASH.amber} disabled={!control} onToggle={(v) => onSwitch("pa", v)} />
      <OnOffToggleRow label="Fan Oto Hız" active={ext?.fan_speed_control ?? false} color={DASH.blue} disabled={!ext} onToggle={(v) => onExt("fan_speed_control", v)} />
      {ext && <OnOffToggleRow label="Strength" active={ext.strengthen_model} color={DASH.violet} onToggle={(v) => onExt("strengthen_model", v)} />}
    </Section>
  );
}

function PrioritySection({ way, onPick }: { way: Way; onPick(way: Way): void }) {
  return (
    <Section title="ÖNCELİK">
      <Box data-testid="priority" sx={{ display: "flex", gap: 0.5 }}>
        {WAYS.map((w) => (
          <Button
            key={w.way}
            size="small"
            data-testid={`way-${w.way}`}
            data-selected={way === w.way ? "true" : "false"}
            variant={way === w.way ? "contained" : "outlined"}
            onClick={() => onPick(w.way)}
            sx={{
              flex: 1,
              px: 0.5,
              fontSize: 11,
              ...(way === w.way ? { background: w.colour, color: "#fff", "&:hover": { background: w.colour } } : { borderColor: w.colour, color: w.colour }),
            }}
          >
            {w.label}
          </Button>
        ))}
      </Box>
    </Section>
  );
}

function AlarmSections({ records, alarmActive, clearing, onClear }: { records: string[]; alarmActive: boolean; clearing: boolean; onClear(): void }) {
  const tints = useTints();
  return (
    <>
      {alarmActive && (
        <Section title="ALARM AKTİF">
          <Box data-testid="alarm-active" sx={{ p: 1, borderRadius: "6px", background: DASH.red, color: "#fff", fontSize: 13, fontWeight: 600 }}>
            Aktif alarm var!
          </Box>
        </Section>
      )}
      <Section
        title="SON 10 ALARM KAYDI"
        action={
          (records.length > 0 || alarmActive) && (
            <Button size="small" color="error" disabled={clearing} onClick={onClear}>
              Sıfırla
            </Button>
          )
        }
      >
        {records.length > 0 ? (
          <Box data-testid="alarm-records" sx={{ maxHeight: 160, overflowY: "auto", fontSize: 12 }}>
            {records.map((name, i) => (
              <Box key={`${i}-${name}`} sx={{ py: 0.25, borderBottom: `1px solid ${tints.divider}` }}>
                {alarmRecordLabel(name)}
              </Box>
            ))}
          </Box>
        ) : (
          <Typography sx={{ fontSize: 12, opacity: 0.7 }}>Alarm kaydı yok</Typography>
        )}
      </Section>
    </>
  );
}

function SettingsBody({ s }: { s: LaserSettings }) {
  const theme = useTheme();
  const parameterRow = (row: RowSpec) => {
    const sw = row.sw;
    return (
      <ParameterRow
        key={row.key}
        label={row.label}
        value={s.setpoints[row.key]}
        unit={row.unit}
        min={row.min}
        max={row.max}
        isInt={sw === null ? true : (s.control?.[sw] ?? false)}
        onModeToggle={sw === null ? undefined : (v) => s.toggleSwitch(sw, v)}
        modeDisabled={!s.control}
        onChange={(v) => s.setSetpoint(row.key, v)}
        onApply={() => void s.applyRow(row)}
        color={row.colour(theme)}
        liveValue={s.live?.[row.key]}
      />
    );
  };

  return (
    <Box data-testid="laser-settings">
      <Readings serial={s.serial} live={s.live} />
      <ControlSection control={s.control} ext={s.ext} onSwitch={s.toggleSwitch} onExt={s.toggleExt} />
      <PrioritySection way={s.way} onPick={s.pickWay} />
      <Section title="PARAMETRELER">{PARAMETER_ROWS.map(parameterRow)}</Section>
      <Section title="RED LASER">
        {parameterRow(RED_ROW)}
        <Button fullWidth variant="outlined" color="error" onClick={() => void s.applyDefaults()} sx={{ mt: 1 }}>
          Varsayılan
        </Button>
      </Section>
      <AlarmSections records={s.records} alarmActive={s.alarmActive} clearing={s.clearing} onClear={() => void s.clearRecord()} />
    </Box>
  );
}

export function SettingsView() {
  const settings = useLaserSettings();
  if (settings.loading) return <Spinner />;
  return <SettingsBody s={settings} />;
}
