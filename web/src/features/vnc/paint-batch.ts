import type { ImageData as VncImage } from "@/lib/bindings";

export const VNC_WIDTH = 1024;
export const VNC_HEIGHT = 640;

/**
 * The payloads of one animation frame in the order to draw them: of several
 * payloads for the same rectangle only the newest is kept, at the place of
 * the last one, so nothing drawn after it can be older than what it covers.
 * Payloads without pixels, or whose data is not width x height x 4 bytes,
 * are dropped.
 */
export function paintOrder(batch: readonly VncImage[]): VncImage[] {
  // The real bridge sends pixels as bytes (a Uint8Array); a test's fake
  // bridge may send a list of numbers.
  const bytes = (data: unknown): data is ArrayLike<number> => data instanceof Uint8Array || Array.isArray(data);
  const last = new Map<string, number>();
  batch.forEach((image, i) => {
    const { x, y, width, height } = image.rect;
    last.set(`${x},${y},${width},${height}`, i);
  });
  return batch.filter((image, i) => {
    const { x, y, width, height } = image.rect;
    if (last.get(`${x},${y},${width},${height}`) !== i) return false;
    return width > 0 && height > 0 && bytes(image.data) && image.data.length === width * height * 4;
  });
}

/** The pixels as an ImageData: over the payload's own bytes, without a copy. */
export function imageDataOf(image: VncImage): ImageData {
  const { rect } = image;
  const data: Uint8Array | readonly number[] = image.data;
  const clamped =
    data instanceof Uint8Array
      ? // The fetched body is a plain ArrayBuffer.
        new Uint8ClampedArray(data.buffer as ArrayBuffer, data.byteOffset, data.byteLength)
      : Uint8ClampedArray.from(data);
  return new ImageData(clamped, rect.width, rect.height);
}

/** Draws `images` in order; the canvas cuts off whatever lies outside it. */
export function paint(ctx: CanvasRenderingContext2D, images: readonly VncImage[]): void {
  for (const image of images) ctx.putImageData(imageDataOf(image), image.rect.x, image.rect.y);
}

/** The pointer over the canvas in whole canvas pixels (fractional under display scaling). */
export function canvasOffset(event: { clientX: number; clientY: number }, box: DOMRect): { x: number; y: number } {
  const clamp = (v: number, max: number) => Math.min(max, Math.max(0, Math.round(v)));
  return { x: clamp(event.clientX - box.left, VNC_WIDTH - 1), y: clamp(event.clientY - box.top, VNC_HEIGHT - 1) };
}
