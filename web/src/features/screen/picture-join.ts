// Joins the slices of one picture into one chunk for the decoder.
//
// The device link hands on every slice as an event of its own (a picture
// cut into four slices comes as four "video-frame" events, each with its own
// pts), but a WebCodecs chunk must hold a whole picture: a slice decoded on
// its own is a damaged picture. The join lives here, on the page, right
// before decode(): the back end passes NAL units on without reading them
// (and the "remote" plug-in does not even know the codec), the event shapes
// stay as they are, and the queue rule is applied to whole pictures.
//
// A picture is known to be whole when the next one begins (a slice whose
// first_mb_in_slice is 0, a parameter-set block, or anything that is not a
// slice). Waiting for that would cost a frame interval on every picture, so
// once a picture has been seen whole its slice layout is taken as the
// stream's: a picture whose slices have reached that layout goes out at once.
// One slice per picture thus goes out as it arrives, as before. The very
// first picture waits for the next one (or for the hook's idle flush). When
// a stream breaks the layout (a slice arrives for a picture already sent),
// the rest of that picture is dropped and, for the decoder's life, pictures
// go out only when the next one begins.
//
// Slices lost on the way (the link skips what it cannot repair) leave a
// picture of several slices short of its layout when the next one begins;
// it is dropped, not decoded as a damaged picture. The same shortfall twice in a row is the
// stream's new layout and goes out.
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
  /** pts of slices dropped because their picture had already gone out. */
  orphaned: number[];
}

interface Held {
  key: boolean;
  parts: number[];
  starts: number[];
  chunks: Uint8Array[];
}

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
  private predict = true;
  // The picture before has gone out: its late slices are dropped until the next begins.
  private sent = false;
  // Slice starts of the picture that went out last, learnt as the layout
  // once the next picture begins without a late slice.
  private sentStarts: number[] | null = null;
  // Slice starts of the last picture dropped for falling short of the layout.
  private shortfall: number[] | null = null;

  /** True while slices wait for the rest of their picture. */
  get holding(): boolean {
    return this.held !== null;
  }

  /** One frame event's bytes (start-code form). */
  push(pts: number, key: boolean, bytes: Uint8Array): JoinResult {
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
      this.held = { key, parts: [pts], starts: [0], chunks: [bytes] };
    } else {
      const held = this.held;
      if (!held || start <= held.starts[held.starts.length - 1]) {
        if (held) {
          // Slices out of order: the picture cannot be whole.
          result.orphaned.push(...held.parts);
          this.held = null;
        }
        if (this.sent || held) this.broken();
        result.orphaned.push(pts);
        return result;
      }
      held.parts.push(pts);
      held.starts.push(start);
      held.chunks.push(bytes);
    }
    const held = this.held;
    if (held && this.predict && this.layout && sameLayout(held.starts, this.layout)) this.flushInto(result);
    return result;
  }

  /** A picture boundary that is not a slice (a parameter-set block): what is held is whole. */
  boundary(): JoinResult {
    const result: JoinResult = { ready: [], orphaned: [] };
    this.pictureBegins(result);
    return result;
  }

  /** Nothing more came for a while: what is held goes out as it is. */
  idle(): JoinResult {
    const result: JoinResult = { ready: [], orphaned: [] };
    this.flushInto(result);
    return result;
  }

  reset(): void {
    this.held = null;
    this.layout = null;
    this.predict = true;
    this.sent = false;
    this.sentStarts = null;
    this.shortfall = null;
  }

  private broken(): void {
    if (this.predict) console.warn("Screen stream: the slice layout changed; pictures now wait for the next one");
    this.predict = false;
    this.layout = null;
  }

  // The next picture begins: the one before is whole, and its layout is learnt.
  private pictureBegins(result: JoinResult): void {
    const held = this.held;
    // A lone first slice is not taken for a short picture: streams cut by
    // size give small pictures one slice.
    if (held && held.starts.length > 1 && this.predict && this.layout && shortOf(held.starts, this.layout) &&
        !(this.shortfall && sameLayout(held.starts, this.shortfall))) {
      this.shortfall = held.starts;
      result.orphaned.push(...held.parts);
      this.held = null;
    } else {
      this.flushInto(result);
    }
    if (this.predict && this.sentStarts) this.layout = this.sentStarts;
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
