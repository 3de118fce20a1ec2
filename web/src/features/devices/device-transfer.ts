// "Dışa Aktar" and "İçe Aktar": the encrypted device list through the
// native file dialogs and the back end's read_bytes / write_bytes.

import { commands } from "@/lib/bindings";
import { openDialog, saveDialog } from "@/lib/shell";
import { errorText } from "@/lib/text";
import { exportDevices, importDevicesFile } from "./device-file";
import type { SavedDevice } from "./saved-devices-store";

export type NoticeSeverity = "error" | "success" | "info";
export type Notify = (severity: NoticeSeverity, message: string) => void;

export const DEVICE_FILE_NAME = "vantrel-laser-devices.json";
const filters = [{ name: "Vantrel Laser Devices", extensions: ["json"] }];

export async function exportDeviceList(devices: SavedDevice[], notify: Notify): Promise<void> {
  if (devices.length === 0) {
    notify("info", "Dışa aktarılacak cihaz yok");
    return;
  }
  try {
    const path = await saveDialog({ defaultPath: DEVICE_FILE_NAME, filters });
    if (typeof path !== "string" || path === "") return;
    const bytes = await exportDevices(devices);
    const result = await commands.writeBytes(path, bytes);
    if (result.status === "error") {
      notify("error", `Dışa aktarma hatası: ${result.error}`);
      return;
    }
    notify("success", `Dışa aktarma tamamlandı (${devices.length} cihaz)`);
  } catch (err) {
    notify("error", errorText(err));
  }
}

export async function importDeviceList(importDevices: (records: SavedDevice[]) => number, notify: Notify): Promise<void> {
  try {
    const path = await openDialog({ multiple: false, filters });
    if (typeof path !== "string" || path === "") return;
    const result = await commands.readBytes(path);
    if (result.status === "error") {
      notify("error", `Dosya okunamadı: ${result.error}`);
      return;
    }
    // Bytes from the bridge; a list of numbers from a test's fake host.
    const data: Uint8Array | readonly number[] = result.data;
    const records = await importDevicesFile(data instanceof Uint8Array ? data : Uint8Array.from(data));
    const count = importDevices(records);
    notify("success", `${count} cihaz başarıyla içe aktarıldı`);
  } catch (err) {
    notify("error", errorText(err));
  }
}
