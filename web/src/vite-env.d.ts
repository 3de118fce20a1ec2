/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_EXPORT_PASS_PHRASE?: string;
  readonly VITE_EXPORT_SALT?: string;
}

/** True only in builds of mode "test-pages": the test pages' routes exist. */
declare const __QVL_TEST_PAGES__: boolean;

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
