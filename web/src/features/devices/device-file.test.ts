import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { EXPORT_PASS_PHRASE, EXPORT_SALT } from "@/config/app-config";
import { deriveExportKey, exportDevices, IMPORT_ERRORS, importDevicesFile } from "./device-file";

const devices = [
  { ip: "192.168.1.20", name: "Hat 1", serialNumber: "8754029901086E21", savedAt: 1700000000000 },
  { ip: "10.0.0.7", serialNumber: "X-2" },
  { ip: "10.0.0.8", name: "", serialNumber: "Ş-3", savedAt: 5, note: "kept" },
];

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const bytesOf = (s: string) => new TextEncoder().encode(s);
const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const unb64 = (s: string) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));

async function sealed(plaintext: string): Promise<Uint8Array> {
  const key = await deriveExportKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const data = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, bytesOf(plaintext)));
  return bytesOf(JSON.stringify({ version: 1, iv: b64(iv), data: b64(data) }, null, 2));
}

async function failure(bytes: Uint8Array, material?: { passPhrase: string; salt: string }): Promise<string> {
  return importDevicesFile(bytes, material).then(
    () => "no failure",
    (e: Error) => e.message,
  );
}

describe("the built-in key material", () => {
  it("has the required shapes: 42 printable characters, 27 lower-case letters and hyphens", () => {
    expect(EXPORT_PASS_PHRASE).toMatch(/^[\x21-\x7e]{42}$/);
    expect(EXPORT_SALT).toMatch(/^[a-z-]{27}$/);
  });
});

describe("exportDevices", () => {
  it("writes the indented three-member object that imports back to the same records", async () => {
    const file = await exportDevices(devices);
    const written = text(file);
    expect(written).toMatch(/^\{\n {2}"version": 1,\n {2}"iv": "[A-Za-z0-9+/]+=*",\n {2}"data": "[A-Za-z0-9+/]+=*"\n\}$/);
    const parsed = JSON.parse(written);
    expect(unb64(parsed.iv)).toHaveLength(12);
    expect(unb64(parsed.data)).toHaveLength(bytesOf(JSON.stringify({ devices })).length + 16);
    await expect(importDevicesFile(file)).resolves.toEqual(devices);
  });

  it("uses a new IV for every export", async () => {
    const a = JSON.parse(text(await exportDevices(devices)));
    const b = JSON.parse(text(await exportDevices(devices)));
    expect(a.iv).not.toBe(b.iv);
    expect(a.data).not.toBe(b.data);
  });
});

// The file as another implementation reads and writes it: node's own PBKDF2 and AES-256-GCM.
const nodeKey = () => pbkdf2Sync(Buffer.from(EXPORT_PASS_PHRASE, "utf8"), Buffer.from(EXPORT_SALT, "utf8"), 100000, 32, "sha256");

describe("the file outside our code", () => {
  it("decrypts with node's crypto to the devices, without white space, in store order", async () => {
    const file = JSON.parse(text(await exportDevices(devices)));
    const iv = Buffer.from(file.iv, "base64");
    const sealedBytes = Buffer.from(file.data, "base64");
    const decipher = createDecipheriv("aes-256-gcm", nodeKey(), iv);
    decipher.setAuthTag(sealedBytes.subarray(sealedBytes.length - 16));
    const plaintext = Buffer.concat([decipher.update(sealedBytes.subarray(0, sealedBytes.length - 16)), decipher.final()]).toString("utf8");
    expect(plaintext).toBe(JSON.stringify({ devices }));
  });

  it("imports a file that node's crypto wrote", async () => {
    const iv = randomBytes(12);
    const cipher = createCipheriv("aes-256-gcm", nodeKey(), iv);
    const body = Buffer.concat([cipher.update(JSON.stringify({ devices }), "utf8"), cipher.final(), cipher.getAuthTag()]);
    const file = JSON.stringify({ version: 1, iv: iv.toString("base64"), data: body.toString("base64") }, null, 2);
    await expect(importDevicesFile(bytesOf(file))).resolves.toEqual(devices);
  });
});

describe("importDevicesFile", () => {
  it.each([
    ["the IV", "iv", 0],
    ["the first data byte", "data", 0],
    ["the tag's last byte", "data", -1],
  ])("refuses a file with one byte changed in %s", async (_what, member, index) => {
    const file = JSON.parse(text(await exportDevices(devices)));
    const raw = unb64(file[member]);
    raw[index < 0 ? raw.length + index : index] ^= 0x01;
    file[member] = b64(raw);
    expect(await failure(bytesOf(JSON.stringify(file, null, 2)))).toBe(IMPORT_ERRORS.decryptFailed);
  });

  it("refuses a file made with another pass phrase or salt", async () => {
    const file = await exportDevices(devices, { passPhrase: "x".repeat(42), salt: EXPORT_SALT });
    expect(await failure(file)).toBe(IMPORT_ERRORS.decryptFailed);
    const salted = await exportDevices(devices, { passPhrase: EXPORT_PASS_PHRASE, salt: "another-salt" });
    expect(await failure(salted)).toBe(IMPORT_ERRORS.decryptFailed);
  });

  it.each([
    ["not JSON", "version 1", IMPORT_ERRORS.notJson],
    ["empty", "", IMPORT_ERRORS.notJson],
    ["version 2", '{"version":2,"iv":"AAAA","data":"AAAA"}', IMPORT_ERRORS.badStructure],
    ["version as text", '{"version":"1","iv":"AAAA","data":"AAAA"}', IMPORT_ERRORS.badStructure],
    ["a JSON list", '[{"version":1}]', IMPORT_ERRORS.badStructure],
    ["no iv", '{"version":1,"data":"AAAA"}', IMPORT_ERRORS.badStructure],
    ["empty data", '{"version":1,"iv":"AAAA","data":""}', IMPORT_ERRORS.badStructure],
    ["iv as a number", '{"version":1,"iv":5,"data":"AAAA"}', IMPORT_ERRORS.badStructure],
  ])("refuses %s", async (_what, content, message) => {
    expect(await failure(bytesOf(content))).toBe(message);
  });

  it("shows the base64 decoder's own text for a bad character", async () => {
    const message = await failure(bytesOf('{"version":1,"iv":"AA*A","data":"AAAA"}'));
    expect(message).not.toBe("no failure");
    expect(Object.values(IMPORT_ERRORS)).not.toContain(message);
  });

  it("reads a file with a byte-order mark, white space in base64 and no padding", async () => {
    const file = JSON.parse(text(await exportDevices(devices)));
    const loose = { ...file, data: file.data.replace(/=+$/, "").replace(/(.{10})/g, "$1\n ") };
    const withBom = new Uint8Array([0xef, 0xbb, 0xbf, ...bytesOf(JSON.stringify(loose))]);
    await expect(importDevicesFile(withBom)).resolves.toEqual(devices);
  });

  it.each([
    ["content that is not JSON", "{devices", IMPORT_ERRORS.plaintextNotJson],
    ["no device list", '{"machines":[]}', IMPORT_ERRORS.noDeviceList],
    ["a list that is not an array", '{"devices":{}}', IMPORT_ERRORS.noDeviceList],
  ])("refuses a decrypted file with %s", async (_what, plaintext, message) => {
    expect(await failure(await sealed(plaintext))).toBe(message);
  });

  it("drops entries without a text ip and serialNumber and keeps the others whole", async () => {
    const plaintext = JSON.stringify({
      devices: [
        { ip: 1, serialNumber: "A" },
        { ip: "1.1.1.1" },
        "text",
        null,
        [1],
        { ip: "010.1.1.1", serialNumber: "B", extra: { x: 1 } },
      ],
    });
    await expect(importDevicesFile(await sealed(plaintext))).resolves.toEqual([
      { ip: "10.1.1.1", serialNumber: "B", extra: { x: 1 } },
    ]);
    await expect(importDevicesFile(await sealed('{"devices":[]}'))).resolves.toEqual([]);
  });
});
