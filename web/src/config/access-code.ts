// The laser settings panel's access code. Only a salted PBKDF2-SHA-256 hash
// of it is built in; what the operator types is hashed the same way and the
// two hashes are compared. The code itself is never kept, shown or logged.
//
// A build can replace the built-in code with the variable
// VITE_LASER_ACCESS_CODE_HASH, made from a new 4-digit code with
//   node src/config/access-code-hash.mjs <code>

const BUILT_IN_HASH =
  "pbkdf2-sha256:100000:2fbae9f8d1c4c85fd9e42dabf688227c:69acf09ce823e911b31fd49f34ebc3b68b69fd31f2066ad80c1b5fba69cdcf7b";

export interface AccessCodeHash {
  iterations: number;
  salt: Uint8Array;
  hash: Uint8Array;
}

function hexBytes(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** Reads "pbkdf2-sha256:<iterations>:<salt hex>:<hash hex>"; null for any other text. */
export function parseAccessCodeHash(text: string): AccessCodeHash | null {
  const m = /^pbkdf2-sha256:(\d{4,7}):((?:[0-9a-f]{2}){16,64}):((?:[0-9a-f]{2}){32})$/.exec(text.trim());
  if (!m) return null;
  return { iterations: Number(m[1]), salt: hexBytes(m[2]), hash: hexBytes(m[3]) };
}

function configured(): AccessCodeHash {
  const env = (import.meta.env as Record<string, string | undefined>).VITE_LASER_ACCESS_CODE_HASH;
  if (typeof env === "string" && env !== "") {
    const parsed = parseAccessCodeHash(env);
    if (parsed) return parsed;
    console.error("VITE_LASER_ACCESS_CODE_HASH has the wrong shape; the built-in access code stays in force");
  }
  return parseAccessCodeHash(BUILT_IN_HASH)!;
}

let current: AccessCodeHash | null = null;

async function derive(text: string, salt: Uint8Array, iterations: number): Promise<Uint8Array> {
  const key = await crypto.subtle.importKey("raw", new TextEncoder().encode(text), "PBKDF2", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits(
    { name: "PBKDF2", hash: "SHA-256", salt: salt as BufferSource, iterations },
    key,
    256,
  );
  return new Uint8Array(bits);
}

/** True when `entered` is exactly the access code (checked against `against`, the configured hash by default). */
export async function checkAccessCode(entered: string, against?: AccessCodeHash): Promise<boolean> {
  const target = against ?? (current ??= configured());
  const got = await derive(entered, target.salt, target.iterations);
  if (got.length !== target.hash.length) return false;
  let diff = 0;
  for (let i = 0; i < got.length; i++) diff |= got[i] ^ target.hash[i];
  return diff === 0;
}
