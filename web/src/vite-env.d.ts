/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_EXPORT_PASS_PHRASE?: string;
  readonly VITE_EXPORT_SALT?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
