// The laser source's alarm record as the settings panel reads and clears it.
// The settings view and the alarm test view share the read and the clear;
// after a clear the settings view reads the alarm status too (it shows
// whether an alarm is active) and confirms with its own text, and only the
// test view reports a failed read.
import { useCallback, useEffect, useState } from "react";
import { toast } from "react-toastify";
import { commands } from "@/lib/bindings";
import { useMounted } from "@/lib/use-mounted";
import { activeAlarmLabels } from "./laser-format";
import { settle } from "./settle";

export interface ClearFlow {
  /** Reads the alarm status again after a clear. */
  rereadStatus: boolean;
  /** The toast after a successful clear. */
  clearedText: string;
}

export const SETTINGS_CLEAR: ClearFlow = { rereadStatus: true, clearedText: "Alarm kaydı sıfırlandı" };
export const TEST_CLEAR: ClearFlow = { rereadStatus: false, clearedText: "Alarm kaydı silindi" };

export function useAlarmRecord(flow: ClearFlow) {
  const mounted = useMounted();
  const [records, setRecords] = useState<string[]>([]);
  const [alarmActive, setAlarmActive] = useState(false);
  const [clearing, setClearing] = useState(false);

  /** Reads the record; a failed read keeps the list and is handed back. */
  const readRecord = useCallback(async () => {
    const r = await settle(() => commands.getAlarmRecord());
    if (mounted.current && r.status === "ok") setRecords(r.data);
    return r;
  }, [mounted]);

  /** Reads whether an alarm is active; a failed read keeps the flag. */
  const readStatus = useCallback(async () => {
    const r = await settle(() => commands.getAlarmStatus());
    if (mounted.current && r.status === "ok") setAlarmActive(activeAlarmLabels(r.data).length > 0);
    return r;
  }, [mounted]);

  const clear = useCallback(async () => {
    setClearing(true);
    const r = await settle(() => commands.clearAlarm());
    if (!mounted.current) return;
    if (r.status === "ok") {
      await readRecord();
      if (!mounted.current) return;
      if (flow.rereadStatus) {
        await readStatus();
        if (!mounted.current) return;
      }
      toast.success(flow.clearedText);
    } else toast.error(r.error);
    setClearing(false);
  }, [mounted, readRecord, readStatus, flow]);

  return { records, alarmActive, clearing, readRecord, readStatus, clear };
}

/** The alarm test: reads the record at once and on each check, and clears it. */
export function useAlarmTest() {
  const mounted = useMounted();
  const { records, clearing, readRecord, clear } = useAlarmRecord(TEST_CLEAR);
  const [checking, setChecking] = useState(true);
  const [loaded, setLoaded] = useState(false);

  const check = useCallback(async () => {
    setChecking(true);
    setLoaded(false);
    const r = await readRecord();
    if (!mounted.current) return;
    if (r.status === "ok") setLoaded(true);
    else toast.error(r.error);
    setChecking(false);
  }, [mounted, readRecord]);

  useEffect(() => {
    void check();
  }, [check]);

  return { records, clearing, checking, loaded, check, clear };
}
