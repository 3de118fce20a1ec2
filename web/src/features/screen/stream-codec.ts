// Pure helpers of the screen stream: the event's base64 text to bytes, the
// two H.264 framings, and the decoder's codec text.

const FALLBACK_CODEC = "avc1.42e01f";

/** Standard base64 (with "=" padding) to bytes. */
export function base64ToBytes(text: string): Uint8Array {
  const u8 = Uint8Array as unknown as { fromBase64?: (t: string) => Uint8Array };
  if (typeof u8.fromBase64 === "function") return u8.fromBase64(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** True when the bytes begin with a 4- or 3-byte start code (and hold at least 4 bytes). */
export function isAnnexB(bytes: Uint8Array): boolean {
  if (bytes.length < 4 || bytes[0] !== 0 || bytes[1] !== 0) return false;
  return (bytes[2] === 0 && bytes[3] === 1) || bytes[2] === 1;
}

/**
 * Length-prefixed NAL units (32-bit big-endian lengths) to start-code form.
 * The walk stops at a zero length or one that runs past the end; what came
 * before is kept, the rest dropped. Nothing convertible: the input as it is.
 */
export function avccToAnnexB(bytes: Uint8Array): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const units: [number, number][] = [];
  let offset = 0;
  let total = 0;
  while (offset + 4 <= bytes.length) {
    const length = view.getUint32(offset);
    offset += 4;
    if (length === 0 || offset + length > bytes.length) break;
    units.push([offset, length]);
    total += 4 + length;
    offset += length;
  }
  if (units.length === 0) return bytes;
  const out = new Uint8Array(total);
  let at = 0;
  for (const [start, length] of units) {
    out[at + 3] = 1;
    out.set(bytes.subarray(start, start + length), at + 4);
    at += 4 + length;
  }
  return out;
}

const hex2 = (b: number) => b.toString(16).padStart(2, "0");

/** "avc1.PPCCLL" from the block's leading sequence parameter set, else the baseline default. */
export function codecFromSps(bytes: Uint8Array): string {
  let header: number;
  if (bytes.length >= 4 && bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 0 && bytes[3] === 1) header = 4;
  else if (bytes.length >= 3 && bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 1) header = 3;
  else return FALLBACK_CODEC;
  if (header >= bytes.length || (bytes[header] & 0x1f) !== 7 || !(header + 3 < bytes.length)) return FALLBACK_CODEC;
  return `avc1.${hex2(bytes[header + 1])}${hex2(bytes[header + 2])}${hex2(bytes[header + 3])}`;
}

export interface ConnectArguments {
  serial: string;
  maxSize: number;
  maxFps?: number;
  videoBitRate?: number;
}

const IPV4_WITH_PORT = /^\d+\.\d+\.\d+\.\d+:\d+$/;

/** A dotted address with a port gets the smaller, paced stream; anything else the full size alone. */
export function connectArguments(target: string): ConnectArguments {
  if (IPV4_WITH_PORT.test(target)) return { serial: target, maxSize: 1280, maxFps: 30, videoBitRate: 2000000 };
  return { serial: target, maxSize: 1920 };
}

/**
 * first_mb_in_slice of a slice (NAL unit type 1 or 5) that begins the bytes
 * after a start code: the first ue(v) of its header, read over emulation
 * prevention bytes. Null for anything else, or a header cut short.
 */
export function firstMbInSlice(bytes: Uint8Array): number | null {
  let at: number;
  if (bytes.length >= 4 && bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 0 && bytes[3] === 1) at = 4;
  else if (bytes.length >= 3 && bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 1) at = 3;
  else return null;
  if (at >= bytes.length) return null;
  const type = bytes[at] & 0x1f;
  if (type !== 1 && type !== 5) return null;
  at++;
  let zeros = 0; // zero bytes in a row, for 00 00 03
  let byte = 0;
  let bit = 8;
  const next = (): number | null => {
    if (bit === 8) {
      if (at >= bytes.length) return null;
      byte = bytes[at++];
      if (zeros >= 2 && byte === 3) {
        zeros = 0;
        if (at >= bytes.length) return null;
        byte = bytes[at++];
      }
      zeros = byte === 0 ? zeros + 1 : 0;
      bit = 0;
    }
    return (byte >> (7 - bit++)) & 1;
  };
  let leading = 0;
  for (;;) {
    const b = next();
    if (b === null || leading > 31) return null;
    if (b === 1) break;
    leading++;
  }
  let value = 0;
  for (let i = 0; i < leading; i++) {
    const b = next();
    if (b === null) return null;
    value = value * 2 + b;
  }
  return 2 ** leading - 1 + value;
}
