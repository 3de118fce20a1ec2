// What the window says of its own rendering. The shell marks the document
// root with data-rendering="software" before the page's scripts run when its
// engine paints without compositing; nothing marks it otherwise (a GPU, or
// WebView2).

/** Whether the window draws backdrop filters (blur behind glass). */
export function drawsBackdropBlur(): boolean {
  return document.documentElement.dataset.rendering !== "software";
}
