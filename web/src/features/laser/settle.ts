import type { CommandResult } from "@/lib/bindings";

/** Runs a command binding; a fault of the call machinery counts as a failed answer. */
export async function settle<T>(call: () => Promise<CommandResult<T>>): Promise<CommandResult<T>> {
  try {
    return await call();
  } catch (err) {
    return { status: "error", error: err instanceof Error ? err.message : String(err) };
  }
}
