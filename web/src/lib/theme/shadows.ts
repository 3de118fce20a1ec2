import type { Shadows } from "@mui/material/styles";
import { ThemeName } from "@/lib/ui-settings";

// Offsets of the standard three-layer material elevations (umbra, penumbra,
// ambient: x, y, blur, spread each).
const elevations: number[][] = [
  [0, 2, 1, -1, 0, 1, 1, 0, 0, 1, 3, 0],
  [0, 3, 1, -2, 0, 2, 2, 0, 0, 1, 5, 0],
  [0, 3, 3, -2, 0, 3, 4, 0, 0, 1, 8, 0],
  [0, 2, 4, -1, 0, 4, 5, 0, 0, 1, 10, 0],
  [0, 3, 5, -1, 0, 5, 8, 0, 0, 1, 14, 0],
  [0, 3, 5, -1, 0, 6, 10, 0, 0, 1, 18, 0],
  [0, 4, 5, -2, 0, 7, 10, 1, 0, 2, 16, 1],
  [0, 5, 5, -3, 0, 8, 10, 1, 0, 3, 14, 2],
  [0, 5, 6, -3, 0, 9, 12, 1, 0, 3, 16, 2],
  [0, 6, 6, -3, 0, 10, 14, 1, 0, 4, 18, 3],
  [0, 6, 7, -4, 0, 11, 15, 1, 0, 4, 20, 3],
  [0, 7, 8, -4, 0, 12, 17, 2, 0, 5, 22, 4],
  [0, 7, 8, -4, 0, 13, 19, 2, 0, 5, 24, 4],
  [0, 7, 9, -4, 0, 14, 21, 2, 0, 5, 26, 4],
  [0, 8, 9, -5, 0, 15, 22, 2, 0, 6, 28, 5],
  [0, 8, 10, -5, 0, 16, 24, 2, 0, 6, 30, 5],
  [0, 8, 11, -5, 0, 17, 26, 2, 0, 6, 32, 5],
  [0, 9, 11, -5, 0, 18, 28, 2, 0, 7, 34, 6],
  [0, 9, 12, -6, 0, 19, 29, 2, 0, 7, 36, 6],
  [0, 10, 13, -6, 0, 20, 31, 3, 0, 8, 38, 7],
  [0, 10, 13, -6, 0, 21, 33, 3, 0, 8, 40, 7],
  [0, 10, 14, -6, 0, 22, 35, 3, 0, 8, 42, 7],
  [0, 11, 14, -7, 0, 23, 36, 3, 0, 9, 44, 8],
  [0, 11, 15, -7, 0, 24, 38, 3, 0, 9, 46, 8],
];

function layered(px: number[], rgb: string): string {
  const alphas = [0.2, 0.14, 0.12];
  return alphas
    .map((a, i) => `${px[i * 4]}px ${px[i * 4 + 1]}px ${px[i * 4 + 2]}px ${px[i * 4 + 3]}px rgba(${rgb}, ${a})`)
    .join(", ");
}

/** The 25 elevation shadows of a theme. */
export function buildShadows(themeName: ThemeName): Shadows {
  const rgb = themeName === ThemeName.TENEBRIS ? "19, 17, 32" : "58, 53, 65";
  const list = ["none", ...elevations.map((px) => layered(px, rgb))];
  // Three levels are single soft shadows.
  list[3] = `0px 4px 8px -4px rgba(${rgb}, 0.42)`;
  list[4] = `0px 6px 18px -8px rgba(${rgb}, 0.56)`;
  list[6] = `0px 2px 10px 0px rgba(${rgb}, 0.1)`;
  return list as Shadows;
}
