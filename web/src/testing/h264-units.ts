// H.264 units for the screen's tests, written bit by bit: slices whose
// headers carry the fields that tell pictures apart, and sequence parameter
// sets with chosen timing.

class BitWriter {
  private readonly bits: number[] = [];

  u(n: number, value: number): this {
    for (let i = n - 1; i >= 0; i--) this.bits.push(Math.floor(value / 2 ** i) % 2);
    return this;
  }

  ue(value: number): this {
    const v = value + 1;
    const len = Math.floor(Math.log2(v));
    return this.u(len, 0).u(len + 1, v);
  }

  /** The bits with the stop bit, padded to a byte, with emulation prevention bytes. */
  rbsp(): number[] {
    const bits = [...this.bits, 1];
    while (bits.length % 8) bits.push(0);
    const out: number[] = [];
    let zeros = 0;
    for (let i = 0; i < bits.length; i += 8) {
      const byte = parseInt(bits.slice(i, i + 8).join(""), 2);
      if (zeros >= 2 && byte <= 3) {
        out.push(3);
        zeros = 0;
      }
      out.push(byte);
      zeros = byte === 0 ? zeros + 1 : 0;
    }
    return out;
  }
}

// libx264's 1080 x 1920 at 60 fps (frame_num of 4 bits, pic_order_cnt_lsb of 6) and its picture parameter set.
export const X264_SPS = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x2a, 0xac, 0xd9, 0x40, 0x44, 0x03, 0xc7, 0x97, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x01, 0xe0, 0x3c, 0x60, 0xc6, 0x58];
export const X264_PPS = [0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0];
/** 1080 x 1920 in macroblocks (68 x 120). */
export const X264_MBS = 8160;

export interface SliceFields {
  firstMb: number;
  key?: boolean;
  /** nal_ref_idc is not 0 (default: true). */
  reference?: boolean;
  frameNum?: number;
  poc?: number;
  idrPicId?: number;
  /** A byte after the header, to tell slices apart in joined data. */
  marker?: number;
}

/** One slice NAL unit (start code included) for X264_SPS, its header up to pic_order_cnt_lsb, then 0xee and the marker. */
export function sliceUnit(f: SliceFields): number[] {
  const key = f.key ?? false;
  const w = new BitWriter().ue(f.firstMb).ue(key ? 7 : 5).ue(0).u(4, f.frameNum ?? 0);
  if (key) w.ue(f.idrPicId ?? 0);
  w.u(6, f.poc ?? 0);
  const nal = key ? 0x65 : f.reference === false ? 0x01 : 0x41;
  return [0, 0, 0, 1, nal, ...w.rbsp(), 0xee, (f.marker ?? f.firstMb) & 0xff];
}

/** A baseline sequence parameter set of one macroblock with timing information num_units_in_tick / time_scale. */
export function spsWithTiming(tick: number, scale: number): number[] {
  const w = new BitWriter().u(8, 66).u(8, 0xc0).u(8, 31).ue(0); // profile, constraints, level, id
  w.ue(0).ue(0).ue(2).ue(1).u(1, 0).ue(0).ue(0).u(1, 1); // frame_num, poc type 0 and its lsb, refs, gaps, 1 x 1 MB, frame_mbs_only
  w.u(1, 1).u(1, 0).u(1, 1); // direct_8x8, no cropping, VUI
  w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 1).u(32, tick).u(32, scale).u(1, 1); // no aspect, overscan, signal, chroma; timing
  return [0, 0, 0, 1, 0x67, ...w.rbsp()];
}
