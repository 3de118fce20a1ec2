// The shell's own facilities, reached as "shell:<area>|<op>" with flat
// camelCase arguments (never wrapped in CommandResult: a failure rejects the
// caller's await).

import { Channel, invoke } from "./ipc";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

/** The save-file dialog: the chosen path, or null when the operator cancels. */
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke<string | null>("shell:dialog|save", { ...options });
}

/** The open-file dialog: a path (or several), or null when cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("shell:dialog|open", { ...options });
}

/** Opens a URL in the system's browser. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("shell:opener|open_url", { url });
}

/** A newer release offered by the shell's updater; only `handle` goes back to it. */
export interface UpdateRelease {
  handle: number;
  version: string;
  notes?: string | null;
  date?: string | null;
}

/** The progress messages of a download, in order. */
export type DownloadEvent =
  | { event: "started"; contentLength?: number | null }
  | { event: "progress"; chunkLength: number }
  | { event: "finished" };

/** Asks the updater for a newer release: the release, or null when there is none. */
export function checkUpdate(): Promise<UpdateRelease | null> {
  return invoke<UpdateRelease | null>("shell:updater|check");
}

/** Downloads, verifies and installs the release; progress reaches `onEvent` before the answer. */
export function downloadAndInstall(handle: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  return invoke<void>("shell:updater|download_and_install", { handle, onEvent: new Channel<DownloadEvent>(onEvent) });
}

/** Ends the application and starts it again. */
export function relaunch(): Promise<void> {
  return invoke<void>("shell:process|restart");
}
