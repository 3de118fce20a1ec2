// node check-product-build.mjs <out dir>
// Builds the front end as the product embeds it (no --mode) into <out dir> and
// fails when any built file carries the test pages' route or code.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
if (process.argv.length !== 3) {
  console.error("usage: node check-product-build.mjs <out dir>");
  process.exit(2);
}
const outDir = path.resolve(process.argv[2]);
// Texts that only the test pages contain.
const markers = ["/screen-check", "__QVL_SCREEN_PROBE__", "screen-device"];

const build = spawnSync(process.execPath, ["node_modules/vite/bin/vite.js", "build", "--logLevel", "warn", "--outDir", outDir, "--emptyOutDir"], {
  cwd: webDir,
  stdio: "inherit",
});
if (build.status !== 0) {
  console.error(`vite build failed (${build.status ?? build.signal})`);
  process.exit(1);
}

const files = readdirSync(outDir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile());
const found = [];
for (const entry of files) {
  const file = path.join(entry.parentPath ?? entry.path, entry.name);
  const text = readFileSync(file, "latin1");
  for (const marker of markers) if (text.includes(marker)) found.push(`${path.relative(outDir, file)}: ${marker}`);
}
if (found.length > 0) {
  console.error(`The product's front end carries test pages:\n  ${found.join("\n  ")}`);
  process.exit(1);
}
console.log(`${files.length} built files, none with a test page`);
