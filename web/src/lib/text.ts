/** A value that should be text: itself when it is, else the empty text. */
export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The message of a thrown value, whatever was thrown. */
export function errorText(err: unknown): string {
  // A DOMException is not always an Error of the same realm (jsdom's is not).
  if (err instanceof Error || err instanceof DOMException) return err.message;
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}
