/**
 * Four dot-separated parts of one to three ASCII digits, each 0 to 255;
 * leading zeros are accepted ("010"), four digits ("0000") are not.
 */
export const IPV4_PATTERN = /^(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])$/;

export function isIpv4(text: string): boolean {
  return IPV4_PATTERN.test(text);
}

/**
 * The plain dotted-decimal form of a valid address ("010.001.2.3" ->
 * "10.1.2.3"), so that no resolver reads a part with a leading zero as octal.
 * Any other text is returned as it is.
 */
export function normalizeIpv4(text: string): string {
  if (!isIpv4(text)) return text;
  return text
    .split(".")
    .map((part) => String(Number(part)))
    .join(".");
}
