// The encrypted device-list file: {"version": 1, "iv", "data"}, AES-256-GCM
// under a PBKDF2-HMAC-SHA-256 key made from the built-in pass phrase and salt.

import { EXPORT_PASS_PHRASE, EXPORT_SALT } from "@/config/app-config";
import { isRecord } from "@/lib/text";
import { normalizeIpv4 } from "./ipv4";
import type { SavedDevice } from "./saved-devices-store";

export const PBKDF2_ITERATIONS = 100000;
const IV_BYTES = 12;

export const IMPORT_ERRORS = {
  notJson: "Dosya formatı geçersiz (JSON parse hatası)",
  badStructure: "Dosya yapısı beklenenle uyumsuz",
  decryptFailed: "Şifre çözme başarısız. Parola yanlış veya dosya bozuk olabilir.",
  plaintextNotJson: "Şifre çözüldü ancak içerik JSON olarak okunamadı",
  noDeviceList: "Dosyada cihaz listesi bulunamadı",
} as const;

/** A failed import, carrying the text the operator is shown. */
export class DeviceFileError extends Error {}

export interface KeyMaterial {
  passPhrase: string;
  salt: string;
}

const builtIn: KeyMaterial = { passPhrase: EXPORT_PASS_PHRASE, salt: EXPORT_SALT };
const utf8 = new TextEncoder();

/** Derives the file key afresh; it is never kept. */
export async function deriveExportKey(material: KeyMaterial = builtIn): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", utf8.encode(material.passPhrase), "PBKDF2", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: utf8.encode(material.salt), iterations: PBKDF2_ITERATIONS },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// The platform's forgiving decoder: white space ignored, padding optional;
// its own error text reaches the operator.
function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Lenient UTF-8: a leading byte-order mark is skipped, bad sequences become U+FFFD.
function decodeText(bytes: Uint8Array): string {
  return new TextDecoder("utf-8").decode(bytes);
}

/** The file bytes holding the given records, encrypted under a new IV. */
export async function exportDevices(records: SavedDevice[], material: KeyMaterial = builtIn): Promise<Uint8Array> {
  const key = await deriveExportKey(material);
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const plaintext = utf8.encode(JSON.stringify({ devices: records }));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, plaintext));
  const file = { version: 1, iv: toBase64(iv), data: toBase64(sealed) };
  return utf8.encode(JSON.stringify(file, null, 2));
}

function isImportable(entry: unknown): entry is SavedDevice {
  return isRecord(entry) && typeof entry.ip === "string" && typeof entry.serialNumber === "string";
}

/**
 * The records of a device-list file, in file order. Entries without a text
 * `ip` and `serialNumber` are dropped. Fails with a DeviceFileError whose
 * message is the operator's notice.
 */
export async function importDevicesFile(bytes: Uint8Array, material: KeyMaterial = builtIn): Promise<SavedDevice[]> {
  let file: unknown;
  try {
    file = JSON.parse(decodeText(bytes));
  } catch {
    throw new DeviceFileError(IMPORT_ERRORS.notJson);
  }
  if (
    !isRecord(file) ||
    file.version !== 1 ||
    typeof file.iv !== "string" ||
    file.iv === "" ||
    typeof file.data !== "string" ||
    file.data === ""
  ) {
    throw new DeviceFileError(IMPORT_ERRORS.badStructure);
  }

  const key = await deriveExportKey(material);
  let iv: Uint8Array<ArrayBuffer>;
  let sealed: Uint8Array<ArrayBuffer>;
  try {
    iv = fromBase64(file.iv);
    sealed = fromBase64(file.data);
  } catch (err) {
    throw new DeviceFileError(err instanceof Error ? err.message : String(err));
  }

  let plaintext: Uint8Array;
  try {
    plaintext = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv }, key, sealed));
  } catch {
    throw new DeviceFileError(IMPORT_ERRORS.decryptFailed);
  }

  let content: unknown;
  try {
    content = JSON.parse(decodeText(plaintext));
  } catch {
    throw new DeviceFileError(IMPORT_ERRORS.plaintextNotJson);
  }
  if (!isRecord(content) || !Array.isArray(content.devices)) {
    throw new DeviceFileError(IMPORT_ERRORS.noDeviceList);
  }
  return content.devices.filter(isImportable).map((d) => ({ ...d, ip: normalizeIpv4(d.ip) }));
}
