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
  const last = new Map<string, number>();
  batch.forEach((image, i) => {
    const { x, y, width, height } = image.rect;
    last.set(`${x},${y},${width},${height}`, i);
  });
  return batch.filter((image, i) => {
    const { x, y, width, height } = image.rect;
    if (last.get(`${x},${y},${width},${height}`) !== i) return false;
    return width > 0 && height > 0 && Array.isArray(image.data) && image.data.length === width * height * 4;
  });
}

/** Draws `images` in order; the canvas cuts off whatever lies outside it. */
export function paint(ctx: CanvasRenderingContext2D, images: readonly VncImage[]): void {
  for (const { rect, data } of images) {
    const pixels = new ImageData(new Uint8ClampedArray(data), rect.width, rect.height);
    ctx.putImageData(pixels, rect.x, rect.y);
  }
}

/** The pointer over the canvas in whole canvas pixels (fractional under display scaling). */
export function canvasOffset(event: { clientX: number; clientY: number }, box: DOMRect): { x: number; y: number } {
  const clamp = (v: number, max: number) => Math.min(max, Math.max(0, Math.round(v)));
  return { x: clamp(event.clientX - box.left, VNC_WIDTH - 1), y: clamp(event.clientY - box.top, VNC_HEIGHT - 1) };
}
