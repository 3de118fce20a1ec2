import { CommandError, type FakeBridge } from "./fake-bridge";

/**
 * Wires read_bytes / write_bytes and the file dialogs of a fake bridge to an
 * in-memory file table.
 */
export function memoryFiles(bridge: FakeBridge, dialogs: { save?: string | null; open?: string | null } = {}) {
  const files = new Map<string, number[]>();
  bridge
    .on("write_bytes", (args) => {
      files.set(String(args.path), args.bytes as number[]);
      return null;
    })
    .on("read_bytes", (args) => {
      const content = files.get(String(args.path));
      if (!content) throw new CommandError("No such file or directory (os error 2)");
      return content;
    })
    .on("shell:dialog|save", () => (dialogs.save === undefined ? "/tmp/devices.json" : dialogs.save))
    .on("shell:dialog|open", () => (dialogs.open === undefined ? "/tmp/devices.json" : dialogs.open));
  return files;
}
