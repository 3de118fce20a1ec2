// The front end's lint: the recommended JavaScript, TypeScript and React
// hooks rules over the sources, the tests and the build's scripts, and the
// import boundaries between the source folders.
import { readdirSync } from "node:fs";
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Import boundaries. `app/` composes the features; a feature imports only the
// shared folders (`components/`, `lib/`, `config/`) and itself; `components/`
// never imports a feature, `lib/` and `config/` not even `components/`;
// `testing/` serves the tests. A path that climbs out of its folder with "../"
// is refused everywhere, so that each of these checks sees where an import goes.
const features = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const TESTS = "**/*.test.{ts,tsx}";

const climbing = { regex: "^\\.\\./", message: "Import from another folder through \"@/\"." };
const app = { regex: "^@/app(/|$)", message: "Only the app composes: nothing below it imports \"@/app\"." };
const testing = { regex: "^@/testing(/|$)", message: "\"@/testing\" is for tests." };
const components = { regex: "^@/components(/|$)", message: "\"@/lib\" and \"@/config\" sit below \"@/components\"." };
const anyFeature = { regex: "^@/features(/|$)", message: "Shared code never imports a feature." };
const otherFeature = (own) => ({
  regex: `^@/features/(?!${own}(/|$))`,
  message: "A feature imports only from \"@/components\", \"@/lib\", \"@/config\" and itself.",
});

/** The rule for the sources under `folder`; its tests may use `testing/` as well. */
function boundaries(folder, patterns) {
  const rule = (list) => ({ "no-restricted-imports": ["error", { patterns: list }] });
  return [
    { files: [`${folder}/**`], rules: rule([climbing, testing, ...patterns]) },
    { files: [`${folder}/${TESTS}`], rules: rule([climbing, ...patterns]) },
  ];
}

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "test-results/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      // `_`-prefixed names mark values a signature or a pattern needs and the body does not.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
      // These React Compiler checks judge code for the compiler's memoisation, which this build does not use;
      // the "latest value" refs and the load-on-mount effects they flag are deliberate here.
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
      "react-hooks/immutability": "off",
      "react-hooks/preserve-manual-memoization": "off",
    },
  },
  {
    // Scripts run by node, and browser tests that hand functions to the page.
    files: ["src/config/*.mjs", "e2e/**", "cmake/**", "*.config.{js,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  { files: ["src/**"], rules: { "no-restricted-imports": ["error", { patterns: [climbing] }] } },
  ...features.flatMap((name) => boundaries(`src/features/${name}`, [app, otherFeature(name)])),
  ...boundaries("src/components", [app, anyFeature]),
  ...boundaries("src/lib", [app, anyFeature, components]),
  ...boundaries("src/config", [app, anyFeature, components]),
);
