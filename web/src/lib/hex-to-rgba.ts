/**
 * "#009FE3", 0.6 -> "rgba(0, 159, 227, 0.6)". Accepts three or six hex
 * digits with or without the number sign (three digits are widened by
 * doubling each one). Any other text is returned unchanged, so that a colour
 * already written in another form never breaks a render.
 */
export function hexToRgba(hex: string, alpha: number): string {
  let digits = hex.trim().replace(/^#/, "");
  if (/^[0-9a-fA-F]{3}$/.test(digits)) {
    digits = digits
      .split("")
      .map((d) => d + d)
      .join("");
  }
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) {
    return hex;
  }
  const r = parseInt(digits.slice(0, 2), 16);
  const g = parseInt(digits.slice(2, 4), 16);
  const b = parseInt(digits.slice(4, 6), 16);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}
