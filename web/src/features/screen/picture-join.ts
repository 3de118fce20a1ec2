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
// (first_mb_in_slice), never whether another one follows, so:
// 1. The next picture begins (a slice with first_mb_in_slice 0, a
//    parameter-set block, or a unit that is not a slice): what is held is
//    whole, and its slice starts become the stream's layout.
// 2. Its slice starts reach that layout: it goes out at its last slice, so a
//    stream of a fixed layout waits for nothing. A layout is trusted only
//    where it can be the whole picture: several slices whose last one is no
//    longer than the longest before it (against the picture size of the
//    sequence parameter set), or one slice in a stream that has not shown a
//    picture of several (a stream cut by size gives its small pictures one
//    slice, its key frame several). A layout learnt from a picture that lost
//    its last slices is thus never trusted.
// 3. Otherwise it goes out one frame interval after its last slice came:
//    the first picture of a connection, the first of a new layout, and the
//    last of a burst never wait longer than that.
// A picture known short of a trusted layout is not sent on the deadline; it
// waits for the rest of its slices, and is dropped when the next picture
// begins without them (slices lost on the way), not decoded as a damaged
// picture. The same shortfall twice in a row is the stream's new layout.
// A slice that comes after its picture went out (a guess of rule 2 or 3 was
// wrong) is dropped and the layout is learnt again from the next picture.
import { firstMbInSlice } from "./stream-codec";

export interface JoinedPicture {
  /** The pts of the picture's last slice (the moment the picture was whole). */
  pts: number;
  /** pts of every slice, first to last. */
  parts: number[];
  key: boolean;
  data: Uint8Array;
}

export interface JoinResult {
  ready: JoinedPicture[];
  /** pts of slices dropped: their picture had gone out, or could not be whole. */
  orphaned: number[];
}

interface Held {
  key: boolean;
  parts: number[];
  starts: number[];
  chunks: Uint8Array[];
  /** When its last slice came. */
  lastAt: number;
}

/** The frame interval used until the stream's parameter sets give one. */
export const DEFAULT_FRAME_MS = 1000 / 30;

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
  // The picture before has gone out: its late slices are dropped until the next begins.
  private sent = false;
  // Slice starts of the picture that went out last, learnt as the layout
  // once the next picture begins without a late slice.
  private sentStarts: number[] | null = null;
  // Slice starts of the last picture dropped for falling short of the layout.
  private shortfall: number[] | null = null;
  private severalSlices = false;
  private pictureMbs: number | null = null;
  private interval = DEFAULT_FRAME_MS;

  /** True while slices wait for the rest of their picture. */
  get holding(): boolean {
    return this.held !== null;
  }

  /** When what is held goes out if nothing else sends it; null when nothing is held or it is known short. */
  get deadline(): number | null {
    const held = this.held;
    if (!held || this.knownShort(held.starts)) return null;
    return held.lastAt + this.interval;
  }

  /** The stream's picture size in macroblocks (null: unknown) and its frame interval in ms (null: the default). */
  setStream(pictureMbs: number | null, frameMs: number | null): void {
    this.pictureMbs = pictureMbs;
    this.interval = frameMs ?? DEFAULT_FRAME_MS;
  }

  /** One frame event's bytes (start-code form), arrived at `now` (ms). */
  push(pts: number, key: boolean, bytes: Uint8Array, now: number): JoinResult {
    const result: JoinResult = { ready: [], orphaned: [] };
    const start = firstMbInSlice(bytes);
    if (start === null) {
      // Not a slice: a whole unit of its own, as it always was.
      this.pictureBegins(result);
      result.ready.push({ pts, parts: [pts], key, data: bytes });
      return result;
    }
    if (start === 0) {
      this.pictureBegins(result);
      this.held = { key, parts: [pts], starts: [0], chunks: [bytes], lastAt: now };
    } else {
      const held = this.held;
      if (!held || start <= held.starts[held.starts.length - 1]) {
        if (held) {
          // Slices out of order: the picture cannot be whole.
          result.orphaned.push(...held.parts);
          this.held = null;
        }
        if (this.sent && !held) this.cameLate();
        result.orphaned.push(pts);
        return result;
      }
      held.parts.push(pts);
      held.starts.push(start);
      held.chunks.push(bytes);
      held.lastAt = now;
      this.severalSlices = true;
    }
    const held = this.held;
    if (held && this.layout && sameLayout(held.starts, this.layout) && this.trusted(this.layout)) this.flushInto(result);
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
    this.sent = false;
    this.sentStarts = null;
    this.shortfall = null;
    this.severalSlices = false;
  }

  private trusted(layout: number[]): boolean {
    if (layout.length === 1) return !this.severalSlices;
    if (this.pictureMbs === null) return true;
    let longest = 0;
    for (let i = 1; i < layout.length; i++) longest = Math.max(longest, layout[i] - layout[i - 1]);
    const last = this.pictureMbs - layout[layout.length - 1];
    return last > 0 && last <= longest;
  }

  private knownShort(starts: number[]): boolean {
    return this.layout !== null && shortOf(starts, this.layout) && this.trusted(this.layout);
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
    if (this.sentStarts) this.layout = this.sentStarts;
    this.sentStarts = null;
    this.sent = false;
  }

  private flushInto(result: JoinResult): void {
    const held = this.held;
    if (!held) return;
    this.held = null;
    this.sent = true;
    this.sentStarts = held.starts;
    this.shortfall = null;
    result.ready.push({ pts: held.parts[held.parts.length - 1], parts: held.parts, key: held.key, data: join(held.chunks) });
  }
}
