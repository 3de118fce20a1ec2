// The shell's own facilities, reached as "shell:<area>|<op>" with flat
// camelCase arguments (never wrapped in CommandResult: a failure rejects the
// caller's await).

import { invoke } from "./ipc";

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
