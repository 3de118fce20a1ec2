// The laser source's service panel beside the screen, behind the access code.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useTheme, type Theme } from "@mui/material/styles";
import ArrowBackRounded from "@mui/icons-material/ArrowBackRounded";
import CheckCircleOutlineRounded from "@mui/icons-material/CheckCircleOutlineRounded";
import CloseRounded from "@mui/icons-material/CloseRounded";
import SettingsRounded from "@mui/icons-material/SettingsRounded";
import WarningAmberRounded from "@mui/icons-material/WarningAmberRounded";
import { toast } from "react-toastify";
import { commands, type CommandResult, type ExtConfig, type InsideControlStatus, type LaserStatus } from "@/lib/bindings";
import { checkAccessCode } from "@/config/access-code";
import { DashboardKeyframes } from "./keyframes";
import { DASH, alarmRecordLabel, formatRunTime } from "./laser-format";
import { ModeToggleRow, OnOffToggleRow, ParameterRow } from "./panel-rows";
import { settle } from "./settle";

export const PANEL_POLL_MS = 1000;

type View = "menu" | "settings" | "test";

function useTints() {
  const dark = useTheme().palette.mode === "dark";
  return {
    card: {
      background: dark ? "rgba(255, 255, 255, 0.03)" : "rgba(0, 0, 0, 0.015)",
      border: `1px solid ${dark ? "rgba(255, 255, 255, 0.06)" : "rgba(0, 0, 0, 0.06)"}`,
      borderRadius: "8px",
    },
    divider: dark ? "rgba(255, 255, 255, 0.06)" : "rgba(0, 0, 0, 0.06)",
  };
}

function Section({ title, children, action }: { title: string; children: React.ReactNode; action?: React.ReactNode }) {
  const tints = useTints();
  return (
    <Box sx={{ ...tints.card, p: 1.5, mb: 1.5 }}>
      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", mb: 0.5 }}>
        <Typography sx={{ fontSize: 11, fontWeight: 700, letterSpacing: 0.8, opacity: 0.75 }}>{title}</Typography>
        {action}
      </Box>
      {children}
    </Box>
  );
}

function Spinner({ text }: { text?: string }) {
  return (
    <Box sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 2, py: 6 }}>
      <CircularProgress size={32} />
      {text && <Typography sx={{ fontSize: 13 }}>{text}</Typography>}
    </Box>
  );
}

// ---------------------------------------------------------------- lock

function LockView({ onUnlock }: { onUnlock(): void }) {
  const [entered, setEntered] = useState("");
  const [wrong, setWrong] = useState(false);
  const [checking, setChecking] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const submit = async () => {
    if (checking) return;
    setChecking(true);
    const text = entered;
    let ok = false;
    try {
      ok = await checkAccessCode(text);
    } catch {
      ok = false;
    }
    if (!alive.current) return;
    setChecking(false);
    setEntered("");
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

// ---------------------------------------------------------------- settings

interface Setpoints {
  power: number;
  freq: number;
  pw: number;
  red: number;
}

interface Live extends Omit<Setpoints, "red"> {
  red: number | null;
  laserTimes: number;
  redTimes: number;
  d: boolean[];
}

const D_KEYS = ["d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"] as const;
const anyAlarm = (a: Record<string, boolean>) => Object.values(a).some((v) => v === true);
const ALL_EXT: InsideControlStatus = { mo: false, pa: false, power: false, freq: false, pw: false };

function liveFrom(s: LaserStatus, previous: Live | null): Live {
  const d = D_KEYS.map((k, i) => (typeof s[k] === "boolean" ? s[k] : (previous?.d[i] ?? false)));
  return {
    power: s.power,
    freq: s.frequence,
    pw: s.pulse_width,
    red: typeof s.red_power === "number" ? s.red_power : (previous?.red ?? null),
    laserTimes: s.laser_times,
    redTimes: s.red_times,
    d,
  };
}

type Way = "red" | "laser" | "laser_red";
const asWay = (v: string): Way => (v === "laser" || v === "laser_red" ? v : "red");

const WAYS: { way: Way; label: string; colour: string }[] = [
  { way: "red", label: "Red", colour: DASH.red },
  { way: "laser", label: "Laser", colour: DASH.blue },
  { way: "laser_red", label: "Laser+Red", colour: DASH.violet },
];

interface RowSpec {
  key: keyof Setpoints;
  label: string;
  unit: string;
  min: number;
  max: number;
  /** The row's inside-control switch; null: always under internal control. */
  sw: "power" | "freq" | "pw" | null;
  apply(value: number): Promise<CommandResult<null>>;
  colour(theme: Theme): string;
}

const PARAMETER_ROWS: RowSpec[] = [
  { key: "power", label: "Power", unit: "%", min: 0, max: 100, sw: "power", apply: (v) => commands.setPowerPercent(v), colour: (t) => t.palette.primary.main },
  { key: "freq", label: "Frequency", unit: "kHz", min: 1, max: 4000, sw: "freq", apply: (v) => commands.setFrequence(v), colour: (t) => t.palette.info.main },
  { key: "pw", label: "Pulse Width", unit: "ns", min: 1, max: 500, sw: "pw", apply: (v) => commands.setPulseWidth(v), colour: (t) => t.palette.warning.main },
];
const RED_ROW: RowSpec = { key: "red", label: "Red Power", unit: "%", min: 0, max: 100, sw: null, apply: (v) => commands.setRedPower(v), colour: () => DASH.red };

function InfoLine({ name, value, testId }: { name: string; value: string; testId: string }) {
  return (
    <Box sx={{ display: "flex", justifyContent: "space-between" }}>
      <span>{name}</span>
      <span data-testid={testId}>{value}</span>
    </Box>
  );
}

function Tile({ name, value, unit }: { name: string; value: number | undefined; unit: string }) {
  const tints = useTints();
  return (
    <Box data-testid={`tile-${name}`} sx={{ ...tints.card, flex: 1, p: 1, textAlign: "center" }}>
      <Typography sx={{ fontSize: 10, fontWeight: 700, opacity: 0.7 }}>{name}</Typography>
      <Typography sx={{ fontSize: 15, fontWeight: 700 }}>
        {value ?? "-"}
        <span style={{ fontSize: 10, marginLeft: 2 }}>{unit}</span>
      </Typography>
    </Box>
  );
}

function SettingsView() {
  const theme = useTheme();
  const tints = useTints();
  const [loading, setLoading] = useState(true);
  const [setpoints, setSetpoints] = useState<Setpoints>({ power: 0, freq: 1, pw: 1, red: 0 });
  const [live, setLive] = useState<Live | null>(null);
  // null until read: the switches stay disabled, so a toggle never writes guessed values.
  const [control, setControl] = useState<InsideControlStatus | null>(null);
  const [ext, setExt] = useState<ExtConfig | null>(null);
  const [way, setWay] = useState<Way>("red");
  const [serial, setSerial] = useState("");
  const [records, setRecords] = useState<string[]>([]);
  const [alarmActive, setAlarmActive] = useState(false);
  const [clearing, setClearing] = useState(false);

  const alive = useRef(true);
  const poll = useRef({ timer: null as ReturnType<typeof setTimeout> | null, generation: 0, busy: 0 }).current;

  const stopPoll = useCallback(() => {
    poll.generation++;
    if (poll.timer !== null) clearTimeout(poll.timer);
    poll.timer = null;
  }, [poll]);

  const startPoll = useCallback(() => {
    stopPoll();
    const generation = poll.generation;
    const plan = () => {
      poll.timer = setTimeout(async () => {
        poll.timer = null;
        const r = await settle(() => commands.getLaserStatus());
        if (!alive.current || poll.generation !== generation) return;
        if (r.status === "ok") setLive((prev) => liveFrom(r.data, prev));
        plan();
      }, PANEL_POLL_MS);
    };
    plan();
  }, [poll, stopPoll]);

  // Each setting action holds the poll off until it is done.
  const action = useCallback(
    async (body: () => Promise<void>) => {
      poll.busy++;
      stopPoll();
      try {
        await body();
      } finally {
        poll.busy--;
        if (alive.current && poll.busy === 0) startPoll();
      }
    },
    [poll, stopPoll, startPoll],
  );

  useEffect(() => {
    alive.current = true;
    (async () => {
      const [status, inside] = await Promise.all([
        settle(() => commands.getLaserStatus()),
        settle(() => commands.getInsideControl()),
      ]);
      if (!alive.current) return;
      if (status.status === "ok") {
        const s = status.data;
        setSetpoints({ power: s.power, freq: s.frequence, pw: s.pulse_width, red: s.red_power });
        setLive((prev) => liveFrom(s, prev));
      }
      const sn = await settle(() => commands.getLaserSn());
      if (!alive.current) return;
      if (sn.status === "ok") setSerial(sn.data);
      const cfg = await settle(() => commands.getExtConfig());
      if (!alive.current) return;
      if (cfg.status === "ok") setExt(cfg.data);
      const pref = await settle(() => commands.getPreferredWay());
      if (!alive.current) return;
      if (pref.status === "ok") setWay(asWay(pref.data));
      const rec = await settle(() => commands.getAlarmRecord());
      if (!alive.current) return;
      if (rec.status === "ok") setRecords(rec.data);
      const alarm = await settle(() => commands.getAlarmStatus());
      if (!alive.current) return;
      if (alarm.status === "ok") setAlarmActive(anyAlarm(alarm.data));
      if (inside.status === "ok") setControl(inside.data);
      setLoading(false);
      if (poll.busy === 0) startPoll();
    })();
    return () => {
      alive.current = false;
      stopPoll();
    };
  }, [poll, startPoll, stopPoll]);

  const applyRow = (row: RowSpec) =>
    action(async () => {
      const r = await settle(() => row.apply(Math.round(setpoints[row.key])));
      if (!alive.current) return;
      if (r.status === "ok") toast.success(`${row.label} ayarlandı`);
      else {
        toast.error(r.error);
        // Back to what the laser source reports.
        const back = live?.[row.key];
        if (typeof back === "number") setSetpoints((p) => ({ ...p, [row.key]: back }));
      }
    });

  // Shows `next` at once and sends it; a failed answer puts `before` back,
  // unless something newer has been shown since.
  const optimistic = <T,>(show: Dispatch<SetStateAction<T>>, before: T, next: T, send: () => Promise<CommandResult<null>>) => {
    show(next);
    void action(async () => {
      const r = await settle(send);
      if (!alive.current || r.status === "ok") return;
      toast.error(r.error);
      show((cur) => (cur === next ? before : cur));
    });
  };

  const toggleSwitch = (name: keyof InsideControlStatus, value: boolean) => {
    if (!control) return;
    const next = { ...control, [name]: value };
    optimistic<InsideControlStatus | null>(setControl, control, next, () => commands.setInsideControl(next.mo, next.pa, next.power, next.freq, next.pw));
  };

  const toggleExt = (name: keyof ExtConfig, value: boolean) => {
    if (!ext) return;
    const next = { ...ext, [name]: value };
    optimistic<ExtConfig | null>(setExt, ext, next, () => commands.setExtConfig(next.fan_speed_control, next.strengthen_model));
  };

  const pickWay = (next: Way) => {
    if (next !== way) optimistic(setWay, way, next, () => commands.setPreferredWay(next));
  };

  const applyDefaults = () =>
    action(async () => {
      const before = { control, red: setpoints.red, way };
      setControl(ALL_EXT);
      setSetpoints((p) => ({ ...p, red: 100 }));
      setWay("laser");
      const steps = [
        { send: () => commands.setInsideControl(false, false, false, false, false), undo: () => setControl(before.control) },
        { send: () => commands.setRedPower(100), undo: () => setSetpoints((p) => ({ ...p, red: before.red })) },
        { send: () => commands.setPreferredWay("laser"), undo: () => setWay(before.way) },
      ];
      let firstError: string | null = null;
      for (const step of steps) {
        const r = await settle(step.send);
        if (!alive.current) return;
        if (r.status === "error") {
          firstError ??= r.error;
          step.undo();
        }
      }
      if (firstError === null) toast.success("Varsayılan ayarlar uygulandı");
      else toast.error(firstError);
      // Show what the laser source now holds, whatever went through.
      const inside = await settle(() => commands.getInsideControl());
      if (!alive.current) return;
      if (inside.status === "ok") setControl(inside.data);
      const status = await settle(() => commands.getLaserStatus());
      if (!alive.current) return;
      if (status.status === "ok") {
        setLive((prev) => liveFrom(status.data, prev));
        setSetpoints((p) => ({ ...p, red: status.data.red_power }));
      }
      const pref = await settle(() => commands.getPreferredWay());
      if (!alive.current) return;
      if (pref.status === "ok") setWay(asWay(pref.data));
    });

  const clearRecord = async () => {
    setClearing(true);
    const r = await settle(() => commands.clearAlarm());
    if (!alive.current) return;
    if (r.status === "ok") {
      const rec = await settle(() => commands.getAlarmRecord());
      if (!alive.current) return;
      if (rec.status === "ok") setRecords(rec.data);
      const alarm = await settle(() => commands.getAlarmStatus());
      if (!alive.current) return;
      if (alarm.status === "ok") setAlarmActive(anyAlarm(alarm.data));
      toast.success("Alarm kaydı sıfırlandı");
    } else toast.error(r.error);
    setClearing(false);
  };

  if (loading) return <Spinner />;

  const parameterRow = (row: RowSpec) => {
    const sw = row.sw;
    return (
      <ParameterRow
        key={row.key}
        label={row.label}
        value={setpoints[row.key]}
        unit={row.unit}
        min={row.min}
        max={row.max}
        isInt={sw === null ? true : (control?.[sw] ?? false)}
        onModeToggle={sw === null ? undefined : (v) => toggleSwitch(sw, v)}
        modeDisabled={!control}
        onChange={(v) => setSetpoints((p) => ({ ...p, [row.key]: v }))}
        onApply={() => void applyRow(row)}
        color={row.colour(theme)}
        liveValue={live?.[row.key]}
      />
    );
  };

  return (
    <Box data-testid="laser-settings">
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
      <Section title="KONTROL">
        <ModeToggleRow label="MO" isInt={control?.mo ?? false} color={DASH.green} disabled={!control} onToggle={(v) => toggleSwitch("mo", v)} />
        <ModeToggleRow label="PA" isInt={control?.pa ?? false} color={DASH.amber} disabled={!control} onToggle={(v) => toggleSwitch("pa", v)} />
        <OnOffToggleRow
          label="Fan Oto Hız"
          active={ext?.fan_speed_control ?? false}
          color={DASH.blue}
          disabled={!ext}
          onToggle={(v) => toggleExt("fan_speed_control", v)}
        />
        {ext && (
          <OnOffToggleRow label="Strength" active={ext.strengthen_model} color={DASH.violet} onToggle={(v) => toggleExt("strengthen_model", v)} />
        )}
      </Section>
      <Section title="ÖNCELİK">
        <Box data-testid="priority" sx={{ display: "flex", gap: 0.5 }}>
          {WAYS.map((w) => (
            <Button
              key={w.way}
              size="small"
              data-testid={`way-${w.way}`}
              data-selected={way === w.way ? "true" : "false"}
              variant={way === w.way ? "contained" : "outlined"}
              onClick={() => pickWay(w.way)}
              sx={{
                flex: 1,
                px: 0.5,
                fontSize: 11,
                ...(way === w.way
                  ? { background: w.colour, color: "#fff", "&:hover": { background: w.colour } }
                  : { borderColor: w.colour, color: w.colour }),
              }}
            >
              {w.label}
            </Button>
          ))}
        </Box>
      </Section>
      <Section title="PARAMETRELER">{PARAMETER_ROWS.map(parameterRow)}</Section>
      <Section title="RED LASER">
        {parameterRow(RED_ROW)}
        <Button fullWidth variant="outlined" color="error" onClick={() => void applyDefaults()} sx={{ mt: 1 }}>
          Varsayılan
        </Button>
      </Section>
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
            <Button size="small" color="error" disabled={clearing} onClick={() => void clearRecord()}>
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
    </Box>
  );
}

// ---------------------------------------------------------------- alarm test

function TestView() {
  const [checking, setChecking] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [records, setRecords] = useState<string[]>([]);
  const [clearing, setClearing] = useState(false);
  const alive = useRef(true);

  const check = useCallback(async () => {
    setChecking(true);
    setLoaded(false);
    const r = await settle(() => commands.getAlarmRecord());
    if (!alive.current) return;
    if (r.status === "ok") {
      setRecords(r.data);
      setLoaded(true);
    } else toast.error(r.error);
    setChecking(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    void check();
    return () => {
      alive.current = false;
    };
  }, [check]);

  const clear = async () => {
    setClearing(true);
    const r = await settle(() => commands.clearAlarm());
    if (!alive.current) return;
    if (r.status === "ok") {
      const rec = await settle(() => commands.getAlarmRecord());
      if (!alive.current) return;
      if (rec.status === "ok") setRecords(rec.data);
      toast.success("Alarm kaydı silindi");
    } else toast.error(r.error);
    setClearing(false);
  };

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

// ---------------------------------------------------------------- panel

export interface LaserSettingsPanelProps {
  onClose(): void;
}

export function LaserSettingsPanel({ onClose }: LaserSettingsPanelProps) {
  const theme = useTheme();
  const tints = useTints();
  const layout = theme.palette.customColors.layout;
  const [unlocked, setUnlocked] = useState(false);
  const [view, setView] = useState<View>("menu");
  const back = unlocked && view !== "menu";

  return (
    <Box
      data-testid="laser-settings-panel"
      data-unlocked={unlocked ? "true" : "false"}
      sx={{
        width: 300,
        height: "100%",
        boxSizing: "border-box",
        display: "flex",
        flexDirection: "column",
        background: layout.component.card.background,
        color: layout.component.card.contrastText,
        borderLeft: `1px solid ${tints.divider}`,
      }}
    >
      <DashboardKeyframes />
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, px: 1, py: 1, borderBottom: `1px solid ${tints.divider}` }}>
        {back ? (
          <IconButton size="small" aria-label="Geri" onClick={() => setView("menu")}>
            <ArrowBackRounded />
          </IconButton>
        ) : (
          <SettingsRounded sx={{ mx: 0.5 }} />
        )}
        <Typography sx={{ flex: 1, fontWeight: 700, fontSize: 15 }}>{unlocked && view === "test" ? "Alarm Testi" : "Laser Ayarları"}</Typography>
        <IconButton size="small" aria-label="Kapat" onClick={onClose}>
          <CloseRounded />
        </IconButton>
      </Box>
      <Box sx={{ flex: 1, minHeight: 0, overflowY: "auto", p: 1.5 }}>
        {!unlocked ? (
          <LockView
            onUnlock={() => {
              setUnlocked(true);
              setView("menu");
            }}
          />
        ) : view === "menu" ? (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5, pt: 2 }}>
            <Button variant="contained" onClick={() => setView("settings")}>
              Lazer Ayarları
            </Button>
            <Button variant="outlined" onClick={() => setView("test")}>
              Test
            </Button>
          </Box>
        ) : view === "settings" ? (
          <SettingsView />
        ) : (
          <TestView />
        )}
      </Box>
    </Box>
  );
}
