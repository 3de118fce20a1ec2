import { invoke } from "@/lib/ipc";

export const PANEL_WIDTH = 300;
export const BASE_WIDTH = 1072;
export const WINDOW_HEIGHT = 812;

/** Sets the window's inner size; a refusal or failure is of no consequence. */
export function setWindowSize(width: number, height: number): void {
  try {
    invoke("shell:window|set_size", { width, height }).catch(() => {});
  } catch {
    // no bridge: nothing to size
  }
}
