// Joins the slices of one picture into one chunk for the decoder.
//
// The device link hands on every slice as an event of its own (a picture
// cut into four slices comes as four "video-frame" events, each with its own
// pts), but a WebCodecs chunk must hold a whole picture: a slice decoded on
// its own is a damaged picture. The join lives here, on the page, right
// before decode(): the back end reads no more of a NAL unit than its type
// (and the "remote" plug-in not even that: it does not know the codec), the
// event shapes stay as they are, and the queue rule is applied to whole
// pictures. Every step from the link to the decoder, and where it lives:
// screenkit/include/screenkit/video_frame.hpp.
//
// How a picture is known whole. A slice header says where the slice begins
// (first_mb_in_slice) and which picture it belongs to (frame_num,
// pic_parameter_set_id, idr_pic_id, the picture order count, whether it is a
// reference), never whether another slice follows, so:
// 1. The next picture begins (a slice with first_mb_in_slice 0, or one whose
//    picture fields differ from the held one's, a parameter-set block, or a
//    unit that is not a slice): what is held is whole, and its slice starts
//    become the stream's layout. Slices of two pictures are never joined.
// 2. Its slice starts reach that layout: it goes out at its last slice, so a
//    stream of a fixed layout waits for nothing. A layout is trusted only
//    where it can be the whole picture: several slices whose last one is no
//    longer than the longest before it (against the picture size of the
//    sequence parameter set), or one slice in a stream that has not shown a
//    picture of several, no larger than the largest one-slice picture seen
//    whole (a stream cut by size gives its small pictures one slice, and a
//    large first slice is the start of a picture of several).
// 3. Otherwise it goes out when the stream has been still for a frame
//    interval and a repair of the link (two of its ticks) since its last
//    slice: a slice repaired by the link comes before that.
// A picture known short of a trusted layout is not sent on the deadline; it
// waits for the rest of its slices, and is dropped when the next picture
// begins without them. The same shortfall twice in a row is the stream's new
// layout. A slice that comes after its picture went out (rule 2 or 3 guessed
// wrong) means that picture was decoded short: it is reported like every
// other drop, and the layout is learnt again from the next picture. Every
// slice in `orphaned` is a drop the caller answers with a key-frame request.
import { type ParameterSets, sliceHeader } from "./stream-codec";

export interface JoinedPicture {
  /** The pts of the picture's last slice (the moment the picture was whole). */
  pts: number;
  /** pts of every slice, first to last. */
  parts: number[];
  key: boolean;
  /** Later pictures may refer to it (nal_ref_idc is not 0). */
  reference: boolean;
  data: Uint8Array;
}

export interface JoinResult {
  ready: JoinedPicture[];
  /** pts of slices dropped or come too late: a picture was lost or decoded short. */
  orphaned: number[];
}

interface Held {
  picture: string;
  key: boolean;
  reference: boolean;
  parts: number[];
  starts: number[];
  chunks: Uint8Array[];
  bytes: number;
  /** When its last slice came. */
  lastAt: number;
}

/** The frame interval used until the stream's parameter sets give one. */
export const DEFAULT_FRAME_MS = 1000 / 30;
/** What a slice repaired by the link may come later than the stream's rate: a Nack at its next tick, and once more. */
export const LINK_REPAIR_MS = 60;
// A one-slice picture this much larger than the largest seen whole may be the
// first slice of a picture of several.
const ONE_SLICE_GROWTH = 1.2;

function join(chunks: Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  let total = 0;
  for (const c of chunks) total += c.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

const sameLayout = (a: number[], b: number[]) => a.length === b.length && a.every((v, i) => v === b[i]);
const shortOf = (a: number[], layout: number[]) => a.length < layout.length && a.every((v, i) => v === layout[i]);

export class PictureJoiner {
  private held: Held | null = null;
  private layout: number[] | null = null;
  // The picture that went out last, until the next one begins: a slice of it
  // that comes now came too late.
  private sent: string | null = null;
  // Slice starts and size of the picture that went out last, learnt once the
  // next picture begins without a late slice.
  private sentStarts: number[] | null = null;
  private sentBytes = 0;
  // Slice starts of the last picture dropped for falling short of the layout.
  private shortfall: number[] | null = null;
  private severalSlices = false;
  // The largest one-slice picture known whole.
  private largestOne = 0;
  private pictureMbs: number | null = null;
  private interval = DEFAULT_FRAME_MS;
  private sets: ParameterSets | null = null;

  /** True while slices wait for the rest of their picture. */
  get holding(): boolean {
    return this.held !== null;
  }

  /** When what is held goes out if nothing else sends it; null when nothing is held or it is known short. */
  get deadline(): number | null {
    const held = this.held;
    if (!held || this.knownShort(held.starts)) return null;
    return held.lastAt + this.interval + LINK_REPAIR_MS;
  }

  /**
   * The stream's picture size in macroblocks (null: unknown), its frame
   * interval in ms (null: the default) and the parameter sets its slice
   * headers refer to (null: slices are told apart by their first macroblock).
   */
  setStream(pictureMbs: number | null, frameMs: number | null, sets: ParameterSets | null = null): void {
    this.pictureMbs = pictureMbs;
    this.interval = frameMs ?? DEFAULT_FRAME_MS;
    this.sets = sets;
  }

  /** One frame event's bytes (start-code form), arrived at `now` (ms). */
  push(pts: number, key: boolean, bytes: Uint8Array, now: number): JoinResult {
    const result: JoinResult = { ready: [], orphaned: [] };
    const header = sliceHeader(bytes, this.sets);
    if (header === null) {
      // Not a slice: a whole unit of its own, as it always was.
      this.pictureBegins(result);
      result.ready.push({ pts, parts: [pts], key, reference: true, data: bytes });
      return result;
    }
    const held = this.held;
    const start = header.firstMb;
    if (held && header.picture === held.picture && start > 0) {
      if (start <= held.starts[held.starts.length - 1]) {
        // Slices out of order, or one twice: the picture cannot be whole.
        result.orphaned.push(...held.parts, pts);
        this.held = null;
        return result;
      }
      held.parts.push(pts);
      held.starts.push(start);
      held.chunks.push(bytes);
      held.bytes += bytes.length;
      held.lastAt = now;
      this.severalSlices = true;
    } else if (start > 0) {
      if (!held && header.picture === this.sent) {
        this.cameLate();
      } else {
        // A picture whose first slice never came (or a new one after the held one).
        this.pictureBegins(result);
      }
      result.orphaned.push(pts);
      return result;
    } else {
      this.pictureBegins(result);
      this.held = { picture: header.picture, key, reference: header.reference, parts: [pts], starts: [0], chunks: [bytes], bytes: bytes.length, lastAt: now };
    }
    const current = this.held;
    if (current && this.layout && sameLayout(current.starts, this.layout) && this.trusted(this.layout, current.bytes)) this.flushInto(result);
    return result;
  }

  /** A picture boundary that is not a slice (a parameter-set block): what is held is whole. */
  boundary(): JoinResult {
    const result: JoinResult = { ready: [], orphaned: [] };
    this.pictureBegins(result);
    return result;
  }

  /** The deadline has passed: what is held goes out, unless it is known short. */
  expire(): JoinResult {
    const result: JoinResult = { ready: [], orphaned: [] };
    if (this.held && !this.knownShort(this.held.starts)) this.flushInto(result);
    return result;
  }

  /** A new stream (a new connection or new parameter sets): nothing learnt is kept. */
  reset(): void {
    this.held = null;
    this.layout = null;
    this.sent = null;
    this.sentStarts = null;
    this.sentBytes = 0;
    this.shortfall = null;
    this.severalSlices = false;
    this.largestOne = 0;
  }

  private trusted(layout: number[], bytes: number): boolean {
    if (layout.length === 1) return !this.severalSlices && bytes <= this.largestOne * ONE_SLICE_GROWTH;
    if (this.pictureMbs === null) return true;
    let longest = 0;
    for (let i = 1; i < layout.length; i++) longest = Math.max(longest, layout[i] - layout[i - 1]);
    const last = this.pictureMbs - layout[layout.length - 1];
    return last > 0 && last <= longest;
  }

  private knownShort(starts: number[]): boolean {
    return this.layout !== null && shortOf(starts, this.layout) && this.trusted(this.layout, 0);
  }

  // A slice of a picture that went out without it: what was learnt misled.
  private cameLate(): void {
    console.warn("Screen stream: a slice came after its picture went out; learning the slice layout again");
    this.layout = null;
    this.sentStarts = null;
    this.severalSlices = true;
  }

  // The next picture begins: the one before is whole, and its layout is learnt.
  private pictureBegins(result: JoinResult): void {
    const held = this.held;
    // A lone first slice is not taken for a short picture: streams cut by
    // size give small pictures one slice.
    if (held && held.starts.length > 1 && this.knownShort(held.starts) &&
        !(this.shortfall && sameLayout(held.starts, this.shortfall))) {
      this.shortfall = held.starts;
      result.orphaned.push(...held.parts);
      this.held = null;
    } else {
      this.flushInto(result);
    }
    if (this.sentStarts) {
      this.layout = this.sentStarts;
      if (this.sentStarts.length === 1) this.largestOne = Math.max(this.largestOne, this.sentBytes);
    }
    this.sentStarts = null;
    this.sent = null;
  }

  private flushInto(result: JoinResult): void {
    const held = this.held;
    if (!held) return;
    this.held = null;
    this.sent = held.picture;
    this.sentStarts = held.starts;
    this.sentBytes = held.bytes;
    this.shortfall = null;
    result.ready.push({ pts: held.parts[held.parts.length - 1], parts: held.parts, key: held.key, reference: held.reference, data: join(held.chunks) });
  }
}
