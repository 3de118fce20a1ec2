// Prints the value of VITE_LASER_ACCESS_CODE_HASH for a new 4-digit access
// code: node src/config/access-code-hash.mjs <code>
import { pbkdf2Sync, randomBytes } from "node:crypto";

const code = process.argv[2] ?? "";
if (!/^\d{4}$/.test(code)) {
  console.error("usage: node access-code-hash.mjs <4 digits>");
  process.exit(2);
}
const iterations = 100000;
const salt = randomBytes(16);
const hash = pbkdf2Sync(code, salt, iterations, 32, "sha256");
console.log(`pbkdf2-sha256:${iterations}:${salt.toString("hex")}:${hash.toString("hex")}`);
