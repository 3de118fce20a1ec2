import type { FakeBridge } from "./fake-bridge";

/**
 * Answers the file dialogs of a fake bridge; read_bytes / write_bytes use
 * the fake host's own file table, which the result reads.
 */
export function memoryFiles(bridge: FakeBridge, dialogs: { save?: string | null; open?: string | null } = {}) {
  bridge
    .on("shell:dialog|save", () => (dialogs.save === undefined ? "/tmp/devices.json" : dialogs.save))
    .on("shell:dialog|open", () => (dialogs.open === undefined ? "/tmp/devices.json" : dialogs.open));
  return { get: (path: string): number[] | undefined => bridge.host.files()[path] };
}
