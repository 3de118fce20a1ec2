// The settings view's state: the first reads, the 1 s status poll (held off
// while a setting action runs, so that it never overtakes one) and the
// setting actions: a switch shown at once and put back when refused, a
// parameter's setpoint kept as entered. The switches and the fan stay locked
// until their first successful read; a failed one is read again with each
// status poll.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { toast } from "react-toastify";
import { commands, type CommandResult, type ExtConfig, type InsideControlStatus } from "@/lib/bindings";
import { pollChain } from "@/lib/poll-chain";
import { useMounted } from "@/lib/use-mounted";
import { ALL_EXT, asWay, liveFrom, type Live, type RowSpec, type Setpoints, type Way } from "./laser-settings-model";
import { SETTINGS_CLEAR, useAlarmRecord } from "./use-alarm-record";
import { settle } from "./settle";

export const PANEL_POLL_MS = 1000;

export function useLaserSettings() {
  const mounted = useMounted();
  const alarm = useAlarmRecord(SETTINGS_CLEAR);
  const { readRecord, readStatus } = alarm;
  const [loading, setLoading] = useState(true);
  const [setpoints, setSetpoints] = useState<Setpoints>({ power: 0, freq: 1, pw: 1, red: 0 });
  const [live, setLive] = useState<Live | null>(null);
  // null until read: the switches stay disabled, so a toggle never writes guessed values.
  const [control, setControl] = useState<InsideControlStatus | null>(null);
  const [ext, setExt] = useState<ExtConfig | null>(null);
  const [way, setWay] = useState<Way>("red");
  const [serial, setSerial] = useState("");

  const poll = useRef({ stop: null as (() => void) | null, busy: 0 }).current;
  // Whether the switches and the external configuration have been read, for the poll.
  const read = useRef({ control: false, ext: false }).current;
  read.control = control !== null;
  read.ext = ext !== null;

  const stopPoll = useCallback(() => {
    poll.stop?.();
    poll.stop = null;
  }, [poll]);

  const startPoll = useCallback(() => {
    stopPoll();
    poll.stop = pollChain(
      async () => {
        const status = await settle(() => commands.getLaserStatus());
        const inside = read.control ? null : await settle(() => commands.getInsideControl());
        const cfg = read.ext ? null : await settle(() => commands.getExtConfig());
        return { status, inside, cfg };
      },
      // Only a chain still running gets here, so a stopped poll's late
      // answers never overwrite a switch an action has shown since.
      ({ status, inside, cfg }) => {
        if (status.status === "ok") setLive((prev) => liveFrom(status.data, prev));
        if (inside?.status === "ok") setControl((cur) => cur ?? inside.data);
        if (cfg?.status === "ok") setExt((cur) => cur ?? cfg.data);
        return PANEL_POLL_MS;
      },
      PANEL_POLL_MS,
    );
  }, [poll, read, stopPoll]);

  // Each setting action holds the poll off until it is done.
  const action = useCallback(
    async (body: () => Promise<void>) => {
      poll.busy++;
      stopPoll();
      try {
        await body();
      } finally {
        poll.busy--;
        if (mounted.current && poll.busy === 0) startPoll();
      }
    },
    [mounted, poll, stopPoll, startPoll],
  );

  useEffect(() => {
    (async () => {
      const [status, inside] = await Promise.all([
        settle(() => commands.getLaserStatus()),
        settle(() => commands.getInsideControl()),
      ]);
      if (!mounted.current) return;
      if (status.status === "ok") {
        const s = status.data;
        setSetpoints({ power: s.power, freq: s.frequence, pw: s.pulse_width, red: s.red_power });
        setLive((prev) => liveFrom(s, prev));
      }
      const sn = await settle(() => commands.getLaserSn());
      if (!mounted.current) return;
      if (sn.status === "ok") setSerial(sn.data);
      const cfg = await settle(() => commands.getExtConfig());
      if (!mounted.current) return;
      if (cfg.status === "ok") setExt(cfg.data);
      const pref = await settle(() => commands.getPreferredWay());
      if (!mounted.current) return;
      if (pref.status === "ok") setWay(asWay(pref.data));
      await readRecord();
      if (!mounted.current) return;
      await readStatus();
      if (!mounted.current) return;
      if (inside.status === "ok") setControl(inside.data);
      setLoading(false);
      if (poll.busy === 0) startPoll();
    })();
    return stopPoll;
  }, [mounted, poll, readRecord, readStatus, startPoll, stopPoll]);

  const setSetpoint = (key: keyof Setpoints, value: number) => setSetpoints((p) => ({ ...p, [key]: value }));

  const applyRow = (row: RowSpec) =>
    action(async () => {
      const r = await settle(() => row.apply(Math.round(setpoints[row.key])));
      if (!mounted.current) return;
      // A refused value stays entered, so the operator can send it again.
      if (r.status === "ok") toast.success(`${row.label} ayarlandı`);
      else toast.error(r.error);
    });

  // Shows `next` at once and sends it; a failed answer puts `before` back,
  // unless something newer has been shown since.
  const optimistic = <T>(show: Dispatch<SetStateAction<T>>, before: T, next: T, send: () => Promise<CommandResult<null>>) => {
    show(next);
    void action(async () => {
      const r = await settle(send);
      if (!mounted.current || r.status === "ok") return;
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
      setSetpoint("red", 100);
      setWay("laser");
      const steps = [
        { send: () => commands.setInsideControl(false, false, false, false, false), undo: () => setControl(before.control) },
        { send: () => commands.setRedPower(100), undo: () => setSetpoint("red", before.red) },
        { send: () => commands.setPreferredWay("laser"), undo: () => setWay(before.way) },
      ];
      let firstError: string | null = null;
      for (const step of steps) {
        const r = await settle(step.send);
        if (!mounted.current) return;
        if (r.status === "error") {
          firstError ??= r.error;
          step.undo();
        }
      }
      if (firstError === null) toast.success("Varsayılan ayarlar uygulandı");
      else toast.error(firstError);
      // Show what the laser source now holds, whatever went through.
      const inside = await settle(() => commands.getInsideControl());
      if (!mounted.current) return;
      if (inside.status === "ok") setControl(inside.data);
      const status = await settle(() => commands.getLaserStatus());
      if (!mounted.current) return;
      if (status.status === "ok") {
        setLive((prev) => liveFrom(status.data, prev));
        setSetpoint("red", status.data.red_power);
      }
      const pref = await settle(() => commands.getPreferredWay());
      if (!mounted.current) return;
      if (pref.status === "ok") setWay(asWay(pref.data));
    });

  return {
    loading,
    setpoints,
    live,
    control,
    ext,
    way,
    serial,
    records: alarm.records,
    alarmActive: alarm.alarmActive,
    clearing: alarm.clearing,
    setSetpoint,
    applyRow,
    toggleSwitch,
    toggleExt,
    pickWay,
    applyDefaults,
    clearRecord: alarm.clear,
  };
}

export type LaserSettings = ReturnType<typeof useLaserSettings>;
