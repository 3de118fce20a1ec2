// Settings of the front end that are fixed when the application is built.
// Each secret has a built-in default of its required shape and can be
// replaced at build time through a Vite environment variable; none of them
// is ever shown or logged.

/** The version the footer shows: the built-in one, never a stored one. */
export const APP_VERSION = "v3.0.0";

/** The maker's web site, opened from the footer. */
export const MAKER_NAME = "Brinhold";
export const MAKER_URL = "https://www.brinhold.com/";

const DEFAULT_EXPORT_PASS_PHRASE = "Qv7#Lx2!pR9@tK4$wM8%zN3^bH6&cJ1*dF5(gS0)yE";
const DEFAULT_EXPORT_SALT = "quelt-vantrel-device-export";

function fromEnv(value: string | undefined, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

/** Pass phrase of the encrypted device-list file (42 printable characters). */
export const EXPORT_PASS_PHRASE: string = fromEnv(import.meta.env.VITE_EXPORT_PASS_PHRASE, DEFAULT_EXPORT_PASS_PHRASE);

/** Salt of the encrypted device-list file (27 lower-case letters and hyphens). */
export const EXPORT_SALT: string = fromEnv(import.meta.env.VITE_EXPORT_SALT, DEFAULT_EXPORT_SALT);
