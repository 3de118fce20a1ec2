/// <reference types="vitest/config" />
import { copyFileSync, mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { defineConfig, loadEnv } from "vite";
import react from "@vitejs/plugin-react";

const here = path.dirname(fileURLToPath(import.meta.url));

// The variable fonts come from their npm package; they are copied into a
// generated public folder under node_modules (no font binary lives in the
// repository), from which Vite serves and emits them at their final paths.
const fontDir = path.join(here, "node_modules/@ibm/plex-sans-variable/fonts/complete/ttf");
const publicDir = path.join(here, "node_modules/.qvl-public");
const fonts: Record<string, string> = {
  "fonts/ibm-plex-sans/IBMPlexSans-VariableFont_wdth,wght.ttf": "IBM Plex Sans Var-Roman.ttf",
  "fonts/ibm-plex-sans/IBMPlexSans-Italic-VariableFont_wdth,wght.ttf": "IBM Plex Sans Var-Italic.ttf",
};

function preparePublicDir(): string {
  for (const [target, source] of Object.entries(fonts)) {
    const out = path.join(publicDir, target);
    mkdirSync(path.dirname(out), { recursive: true });
    copyFileSync(path.join(fontDir, source), out);
  }
  return publicDir;
}

// Build-time settings whose shape is fixed: a wrong override fails the build
// (the message names the variable, never its value).
const secretShapes: Record<string, RegExp> = {
  VITE_EXPORT_PASS_PHRASE: /^[\x21-\x7e]{42}$/,
  VITE_EXPORT_SALT: /^[a-z-]{27}$/,
};

function checkSecrets(mode: string) {
  const env = loadEnv(mode, here, "VITE_");
  for (const [name, shape] of Object.entries(secretShapes)) {
    const value = env[name];
    if (value !== undefined && value !== "" && !shape.test(value)) {
      throw new Error(`${name} does not have the required shape`);
    }
  }
}

function vendorChunk(id: string): string | undefined {
  if (!id.includes("node_modules")) return undefined;
  if (/node_modules\/(react|react-dom|scheduler|react-router|cookie|set-cookie-parser)\//.test(id)) return "vendor-react";
  if (/node_modules\/(@mui|@emotion|@popperjs|react-transition-group|stylis|@babel\/runtime|hoist-non-react-statics|prop-types|react-is|clsx)\//.test(id)) return "vendor-mui";
  return "vendor-libs";
}

export default defineConfig(({ mode }) => {
  checkSecrets(mode);
  return {
    base: "/",
    plugins: [react()],
    // The test pages (/screen-check) are built only in mode "test-pages", for
    // the browser and window tests; the product's bundle holds neither their
    // route nor their code.
    define: { __QVL_TEST_PAGES__: JSON.stringify(mode === "test-pages") },
    publicDir: preparePublicDir(),
    resolve: { alias: { "@": path.join(here, "src") } },
    build: {
      target: "es2022",
      emptyOutDir: true,
      chunkSizeWarningLimit: 2048,
      rollupOptions: {
        output: {
          entryFileNames: "assets/index-[hash].js",
          chunkFileNames: "assets/[name]-[hash].js",
          assetFileNames: "assets/[name]-[hash][extname]",
          manualChunks: vendorChunk,
        },
      },
    },
    test: {
      environment: "jsdom",
      globals: true,
      setupFiles: ["src/testing/setup-tests.ts"],
      include: ["src/**/*.test.{ts,tsx}"],
      restoreMocks: true,
      testTimeout: 30000,
    },
  };
});
