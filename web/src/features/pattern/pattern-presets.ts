import { CompanyPattern } from "./pattern-particle";

export interface PatternPreset {
  lightColors: string[];
  darkColors: string[];
  lightShadows: string[];
  darkShadows: string[];
  gap: number;
  speed: number;
  noFocus: boolean;
}

const lightShadows = ["rgba(34,34,34,0.21)", "rgba(34,34,34,0.33)", "rgba(34,34,34,0.45)"];

export const patternPresets: Record<string, PatternPreset> = {
  quelt: {
    lightColors: ["#009fe3", "#24ade7", "#17BAFF"],
    darkColors: ["#009fe3", "#33bfff", "#66d9ff"],
    lightShadows,
    darkShadows: ["#4fdcff", "#aaf6ff", "#e0f7ff"],
    gap: 144,
    speed: 72,
    noFocus: true,
  },
  brinhold: {
    lightColors: ["#0E8B99", "#0c7783", "#128BD5"],
    darkColors: ["#0E8B99", "#80E8F3", "#5CB8F1"],
    lightShadows,
    darkShadows: ["#4fffe6", "#00ffd0", "#5ec8fa"],
    gap: 144,
    speed: 72,
    noFocus: true,
  },
};

/** The preset of a pattern; a name without one uses "quelt". */
export function presetFor(pattern: CompanyPattern | string): PatternPreset {
  return patternPresets[String(pattern).toLowerCase()] ?? patternPresets.quelt;
}

/** How fast cells pulse: the preset 72 gives 0.072; reduced motion stops it. */
export function particleSpeed(speed: number, reducedMotion: boolean): number {
  const whole = Math.trunc(speed);
  if (!(whole > 0) || reducedMotion) return 0;
  if (whole >= 100) return 0.1;
  return whole * 0.001;
}

export interface CellPlace {
  x: number;
  y: number;
  color: string;
  shadowColor: string;
  delay: number;
}

/**
 * Places cells on concentric rings around the centre of a W x H area, `gap`
 * apart, out to the corners. Each ring r holds max(1, floor(2 pi r / gap))
 * cells, which start after a delay of r (0 under reduced motion).
 */
export function ringCells(
  width: number,
  height: number,
  gap: number,
  colors: string[],
  shadows: string[],
  reducedMotion: boolean,
): CellPlace[] {
  const cells: CellPlace[] = [];
  if (!(gap > 0) || colors.length === 0 || shadows.length === 0) return cells;
  const cx = width / 2;
  const cy = height / 2;
  const reach = Math.hypot(cx, cy);
  for (let r = 0; r < reach; r += gap) {
    const n = Math.max(1, Math.floor((2 * Math.PI * r) / gap));
    for (let j = 0; j < n; j++) {
      const angle = (j / n) * 2 * Math.PI;
      const colorIndex = j % colors.length;
      cells.push({
        x: Math.trunc(cx + r * Math.cos(angle)),
        y: Math.trunc(cy + r * Math.sin(angle)),
        color: colors[colorIndex],
        shadowColor: shadows[colorIndex % shadows.length],
        delay: reducedMotion ? 0 : r,
      });
    }
  }
  return cells;
}
