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

// Bits of one NAL unit after its header byte, read over emulation
// prevention bytes (00 00 03). Null once the unit runs out.
class NalBits {
  private zeros = 0;
  private byte = 0;
  private bit = 8;

  constructor(
    private readonly bytes: Uint8Array,
    private at: number,
  ) {}

  u1(): number | null {
    if (this.bit === 8) {
      if (this.at >= this.bytes.length) return null;
      this.byte = this.bytes[this.at++];
      if (this.zeros >= 2 && this.byte === 3) {
        this.zeros = 0;
        if (this.at >= this.bytes.length) return null;
        this.byte = this.bytes[this.at++];
      }
      this.zeros = this.byte === 0 ? this.zeros + 1 : 0;
      this.bit = 0;
    }
    return (this.byte >> (7 - this.bit++)) & 1;
  }

  u(n: number): number | null {
    let value = 0;
    for (let i = 0; i < n; i++) {
      const b = this.u1();
      if (b === null) return null;
      value = value * 2 + b;
    }
    return value;
  }

  ue(): number | null {
    let leading = 0;
    for (;;) {
      const b = this.u1();
      if (b === null || leading > 31) return null;
      if (b === 1) break;
      leading++;
    }
    const rest = this.u(leading);
    return rest === null ? null : 2 ** leading - 1 + rest;
  }

  se(): number | null {
    const k = this.ue();
    if (k === null) return null;
    return k % 2 === 1 ? (k + 1) / 2 : -k / 2;
  }
}

// Offset of the NAL header byte behind a leading start code, or null.
function nalHeader(bytes: Uint8Array): number | null {
  if (bytes.length >= 4 && bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 0 && bytes[3] === 1) return 4;
  if (bytes.length >= 3 && bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 1) return 3;
  return null;
}

/**
 * first_mb_in_slice of a slice (NAL unit type 1 or 5) that begins the bytes
 * after a start code: the first ue(v) of its header, read over emulation
 * prevention bytes. Null for anything else, or a header cut short.
 */
export function firstMbInSlice(bytes: Uint8Array): number | null {
  const at = nalHeader(bytes);
  if (at === null || at >= bytes.length) return null;
  const type = bytes[at] & 0x1f;
  if (type !== 1 && type !== 5) return null;
  return new NalBits(bytes, at + 1).ue();
}

export interface SpsInfo {
  /** Macroblocks of one picture; null for a stream of fields, whose slices count macroblock pairs. */
  pictureMbs: number | null;
  /** The stream's frame interval in ms, when its timing information says. */
  frameMs: number | null;
}

// What a slice header needs of its sequence parameter set to be read.
interface SpsFields extends SpsInfo {
  id: number;
  separateColourPlane: boolean;
  frameNumBits: number;
  pocType: number;
  pocLsbBits: number;
  deltaPocAlwaysZero: boolean;
  frameMbsOnly: boolean;
}

interface PpsFields {
  spsId: number;
  bottomFieldPocPresent: boolean;
}

const HIGH_PROFILES = new Set([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135]);

function skipScalingList(r: NalBits, size: number): boolean {
  let last = 8;
  let next = 8;
  for (let j = 0; j < size; j++) {
    if (next !== 0) {
      const delta = r.se();
      if (delta === null) return false;
      next = (last + delta + 256) % 256;
    }
    last = next === 0 ? last : next;
  }
  return true;
}

// The sequence parameter set's fields up to the picture size and its timing.
function readSps(r: NalBits): SpsFields | null {
  const profile = r.u(8);
  if (profile === null || r.u(16) === null) return null; // constraints, level
  const id = r.ue();
  if (id === null) return null;
  let separateColourPlane = false;
  if (HIGH_PROFILES.has(profile)) {
    const chroma = r.ue();
    if (chroma === null) return null;
    if (chroma === 3) {
      const separate = r.u1();
      if (separate === null) return null;
      separateColourPlane = separate === 1;
    }
    if (r.ue() === null || r.ue() === null || r.u1() === null) return null; // bit depths, bypass
    const scaling = r.u1();
    if (scaling === null) return null;
    if (scaling === 1) {
      for (let i = 0; i < (chroma === 3 ? 12 : 8); i++) {
        const present = r.u1();
        if (present === null) return null;
        if (present === 1 && !skipScalingList(r, i < 6 ? 16 : 64)) return null;
      }
    }
  }
  const frameNumBits = r.ue();
  const pocType = r.ue();
  if (frameNumBits === null || pocType === null) return null;
  let pocLsbBits = 0;
  let deltaPocAlwaysZero = false;
  if (pocType === 0) {
    const bits = r.ue();
    if (bits === null) return null;
    pocLsbBits = bits + 4;
  } else if (pocType === 1) {
    const zero = r.u1();
    if (zero === null || r.se() === null || r.se() === null) return null;
    deltaPocAlwaysZero = zero === 1;
    const cycle = r.ue();
    if (cycle === null || cycle > 255) return null;
    for (let i = 0; i < cycle; i++) if (r.se() === null) return null;
  }
  if (r.ue() === null || r.u1() === null) return null; // max_num_ref_frames, gaps
  const widthMbs = r.ue();
  const heightUnits = r.ue();
  const frameMbsOnly = r.u1();
  if (widthMbs === null || heightUnits === null || frameMbsOnly === null) return null;
  const pictureMbs = frameMbsOnly === 1 ? (widthMbs + 1) * (heightUnits + 1) : null;
  const info: SpsFields = {
    pictureMbs,
    frameMs: null,
    id,
    separateColourPlane,
    frameNumBits: frameNumBits + 4,
    pocType,
    pocLsbBits,
    deltaPocAlwaysZero,
    frameMbsOnly: frameMbsOnly === 1,
  };
  if (frameMbsOnly === 0 && r.u1() === null) return info; // mb_adaptive_frame_field
  if (r.u1() === null) return info; // direct_8x8_inference
  const cropping = r.u1();
  if (cropping === null || (cropping === 1 && [r.ue(), r.ue(), r.ue(), r.ue()].includes(null))) return info;
  if (r.u1() !== 1) return info; // no VUI
  const aspect = r.u1();
  if (aspect === 1) {
    const idc = r.u(8);
    if (idc === 255 && r.u(32) === null) return info;
  }
  if (r.u1() === 1 && r.u1() === null) return info; // overscan
  if (r.u1() === 1) {
    if (r.u(4) === null) return info; // format, full range
    if (r.u1() === 1 && r.u(24) === null) return info; // colour description
  }
  if (r.u1() === 1 && (r.ue() === null || r.ue() === null)) return info; // chroma location
  if (r.u1() !== 1) return info; // no timing
  const tick = r.u(32);
  const scale = r.u(32);
  // A field is half a frame: one frame lasts two ticks. A value outside
  // 5-200 ms is the encoder's guess, not a rate the join may wait by.
  if (tick && scale) info.frameMs = Math.min(MAX_FRAME_MS, Math.max(MIN_FRAME_MS, (2000 * tick) / scale));
  return info;
}

/** Bounds of a frame interval taken from the stream's timing (ms). */
export const MIN_FRAME_MS = 5;
export const MAX_FRAME_MS = 200;

function readPps(r: NalBits): [number, PpsFields] | null {
  const id = r.ue();
  const spsId = r.ue();
  if (id === null || spsId === null || r.u1() === null) return null; // entropy_coding_mode
  const bottom = r.u1();
  if (bottom === null) return null;
  return [id, { spsId, bottomFieldPocPresent: bottom === 1 }];
}

// Offsets of the NAL header bytes of the block's start-coded units.
function unitHeaders(block: Uint8Array): number[] {
  const out: number[] = [];
  for (let i = 0; i + 3 < block.length; i++) {
    if (block[i] === 0 && block[i + 1] === 0 && block[i + 2] === 1) out.push(i + 3);
  }
  return out;
}

/** Picture size and frame interval from a parameter-set block's sequence parameter set; null without one. */
export function spsInfo(block: Uint8Array): SpsInfo | null {
  for (const at of unitHeaders(block)) {
    if ((block[at] & 0x1f) !== 7) continue;
    const sps = readSps(new NalBits(block, at + 1));
    return sps && { pictureMbs: sps.pictureMbs, frameMs: sps.frameMs };
  }
  return null;
}

/** The sequence and picture parameter sets of a stream, by id, as its slice headers refer to them. */
export class ParameterSets {
  private readonly sps = new Map<number, SpsFields>();
  private readonly pps = new Map<number, PpsFields>();
  /** The first sequence parameter set's picture size and frame interval. */
  info: SpsInfo | null = null;

  /** Takes in the sets of one parameter-set block; later ones replace those of the same id. */
  add(block: Uint8Array): void {
    for (const at of unitHeaders(block)) {
      const type = block[at] & 0x1f;
      if (type === 7) {
        const sps = readSps(new NalBits(block, at + 1));
        if (!sps) continue;
        this.sps.set(sps.id, sps);
        this.info ??= { pictureMbs: sps.pictureMbs, frameMs: sps.frameMs };
      } else if (type === 8) {
        const pps = readPps(new NalBits(block, at + 1));
        if (pps) this.pps.set(pps[0], pps[1]);
      }
    }
  }

  spsFor(ppsId: number): [SpsFields, PpsFields] | null {
    const pps = this.pps.get(ppsId);
    const sps = pps && this.sps.get(pps.spsId);
    return pps && sps ? [sps, pps] : null;
  }
}

export interface SliceHeader {
  firstMb: number;
  /** Equal for every slice of one primary coded picture, different for the next (what H.264 compares to find where a picture begins). */
  picture: string;
  idr: boolean;
  /** nal_ref_idc is not 0: later pictures may refer to it. */
  reference: boolean;
}

/**
 * The header fields of a slice (NAL unit type 1 or 5) that tell its picture
 * apart from the next one: first_mb_in_slice, pic_parameter_set_id,
 * frame_num, the field flags, idr_pic_id and the picture order count fields,
 * beside nal_ref_idc and the unit type. Without the parameter sets it refers
 * to, only what comes before frame_num is compared. Null for anything that
 * is not a slice, or a header cut short before first_mb_in_slice.
 */
export function sliceHeader(bytes: Uint8Array, sets: ParameterSets | null): SliceHeader | null {
  const at = nalHeader(bytes);
  if (at === null || at >= bytes.length) return null;
  const type = bytes[at] & 0x1f;
  if (type !== 1 && type !== 5) return null;
  const r = new NalBits(bytes, at + 1);
  const firstMb = r.ue();
  if (firstMb === null) return null;
  const idr = type === 5;
  const reference = (bytes[at] & 0x60) !== 0;
  const fields: (number | null)[] = [idr ? 1 : 0, reference ? 1 : 0];
  const header = (): SliceHeader => ({ firstMb, picture: fields.join(","), idr, reference });
  r.ue(); // slice_type: slices of one picture may differ in it
  const ppsId = r.ue();
  fields.push(ppsId);
  const found = ppsId === null ? null : sets?.spsFor(ppsId);
  if (!found) return header();
  const [sps, pps] = found;
  if (sps.separateColourPlane) r.u(2);
  fields.push(r.u(sps.frameNumBits));
  let field = 0;
  if (!sps.frameMbsOnly) {
    field = r.u1() ?? 0;
    fields.push(field, field === 1 ? r.u1() : 0);
  }
  if (idr) fields.push(r.ue());
  if (sps.pocType === 0) {
    fields.push(r.u(sps.pocLsbBits));
    if (pps.bottomFieldPocPresent && field === 0) fields.push(r.se());
  } else if (sps.pocType === 1 && !sps.deltaPocAlwaysZero) {
    fields.push(r.se());
    if (pps.bottomFieldPocPresent && field === 0) fields.push(r.se());
  }
  return header();
}
