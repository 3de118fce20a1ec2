// The laser-source link as the dashboard keeps it: connect_serial until it
// succeeds, then the status and alarm reads, each planned a fixed delay after
// its previous answer. Every chain belongs to one machine (ip, legacy): a
// change of machine or an unmount stops it, and a late answer of a stopped
// chain changes nothing.
import { useEffect, useState } from "react";
import { commands, type LaserStatus } from "@/lib/bindings";
import { pollChain } from "@/lib/poll-chain";
import { activeAlarmLabels } from "./laser-format";
import { settle } from "./settle";

export const LINK_RETRY_MS = 3000;
export const STATUS_POLL_MS = 500;
export const STATUS_FAILURES_LOST = 4;
export const ALARM_POLL_MS = 2000;

export interface LaserLink {
  linked: boolean;
  status: LaserStatus | null;
  alarms: string[];
}

export function useLaserLink(ip: string | undefined, legacy: boolean): LaserLink {
  const machine = ip ? `${legacy ? "1" : "0"}|${ip}` : null;
  // Which machine the link, the status and the alarms belong to.
  const [linkedTo, setLinkedTo] = useState<string | null>(null);
  const [status, setStatus] = useState<{ machine: string; value: LaserStatus } | null>(null);
  const [alarms, setAlarms] = useState<{ machine: string; labels: string[] } | null>(null);
  const linked = machine !== null && linkedTo === machine;

  useEffect(() => {
    if (!ip || machine === null || linked) return;
    return pollChain(
      () => settle(() => commands.connectSerial(ip, legacy)),
      (r) => {
        if (r.status === "ok") {
          setLinkedTo(machine);
          return null;
        }
        return LINK_RETRY_MS;
      },
    );
  }, [ip, legacy, machine, linked]);

  useEffect(() => {
    if (!linked || machine === null) return;
    let failures = 0;
    return pollChain(
      () => settle(() => commands.getLaserStatus()),
      (r) => {
        if (r.status === "ok") {
          failures = 0;
          setStatus({ machine, value: r.data });
          return STATUS_POLL_MS;
        }
        failures += 1;
        if (failures >= STATUS_FAILURES_LOST) {
          setLinkedTo((current) => (current === machine ? null : current));
          return null;
        }
        return STATUS_POLL_MS;
      },
    );
  }, [linked, machine]);

  useEffect(() => {
    if (!linked || machine === null) return;
    return pollChain(
      () => settle(() => commands.getAlarmStatus()),
      (r) => {
        if (r.status === "ok") setAlarms({ machine, labels: activeAlarmLabels(r.data) });
        return ALARM_POLL_MS;
      },
    );
  }, [linked, machine]);

  return {
    linked,
    status: status && status.machine === machine ? status.value : null,
    alarms: alarms && alarms.machine === machine ? alarms.labels : [],
  };
}
