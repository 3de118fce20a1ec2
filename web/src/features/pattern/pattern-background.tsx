import { useEffect, useRef } from "react";
import Box from "@mui/material/Box";
import { useSettings } from "@/lib/settings-context";
import { resolveThemeName, ThemeName } from "@/lib/ui-settings";
import { CompanyPattern, PatternParticle } from "./pattern-particle";
import { particleSpeed, presetFor, ringCells } from "./pattern-presets";
import { SpriteSet, advanceCells, cellBox, redrawTile, tileOf } from "./pattern-sprites";

export interface PatternBackgroundProps {
  companyPattern?: CompanyPattern;
  gap?: number;
  speed?: number;
  colors?: string[];
  shadows?: string[];
  noFocus?: boolean;
  className?: string;
}

// The cells move as if stepped 60 times a second; the canvas is redrawn
// TICKS_PER_SECOND times (see redrawTile for why).
const FRAME_MS = 1000 / 60;
export const TICKS_PER_SECOND = 12;
// After a stall (a busy page, a suspended machine) the cells go on from where they were.
const MAX_CATCH_UP_STEPS = 30;

function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

/** The full-size animated canvas behind the start pages. */
export function PatternBackground({
  companyPattern = CompanyPattern.QUELT,
  gap,
  speed,
  colors,
  shadows,
  noFocus,
  className,
}: PatternBackgroundProps) {
  const { settings } = useSettings();
  const dark = resolveThemeName(settings.themeName) === ThemeName.TENEBRIS;
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);

  const preset = presetFor(companyPattern);
  const cellGap = gap ?? preset.gap;
  const cellSpeed = speed ?? preset.speed;
  const colorList = colors ?? (dark ? preset.darkColors : preset.lightColors);
  const shadowList = shadows ?? (dark ? preset.darkShadows : preset.lightShadows);
  const skipFocus = noFocus ?? preset.noFocus;
  // Lists compared by content, so a new array of the same colours does not
  // restart the animation.
  const colorKey = colorList.join("|");
  const shadowKey = shadowList.join("|");

  useEffect(() => {
    const container = containerRef.current;
    const canvas = canvasRef.current;
    if (!container || !canvas) return;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const reduced = prefersReducedMotion();
    const palette = colorKey.split("|");
    const shadowPalette = shadowKey.split("|");
    let cells: PatternParticle[] = [];
    let tiles: number[] = [];
    let shown: number[] = [];
    let sprites = new SpriteSet(companyPattern, 1);
    let builtW = -1;
    let builtH = -1;

    const build = () => {
      const rect = container.getBoundingClientRect();
      const w = Math.floor(rect.width);
      const h = Math.floor(rect.height);
      if (w === builtW && h === builtH) return;
      builtW = w;
      builtH = h;
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.floor(w * ratio);
      canvas.height = Math.floor(h * ratio);
      canvas.style.width = `${w}px`;
      canvas.style.height = `${h}px`;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      // The figures come pre-rendered with their shadows (pattern-sprites.ts):
      // placing them adds none.
      ctx.shadowBlur = 0;
      ctx.shadowColor = "transparent";
      sprites = new SpriteSet(companyPattern, ratio);
      const factor = particleSpeed(cellSpeed, reduced);
      cells = ringCells(w, h, cellGap, palette, shadowPalette, reduced).map(
        (place) =>
          new PatternParticle({
            companyPattern,
            width: canvas.width,
            height: canvas.height,
            ctx,
            ...place,
            speedFactor: factor,
          }),
      );
      tiles = cells.map((c) => tileOf(cellBox(companyPattern, c.x, c.y), w, h));
      // Resizing the canvas cleared it: every cell is drawn afresh.
      shown = [];
    };

    build();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(build) : undefined;
    observer?.observe(container);

    // A redraw waits for a timer, then for the engine's next frame: the page
    // asks for a frame only when it draws.
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stepped = 0;
    let origin = performance.now();
    const draw = (now: number) => {
      frame = 0;
      const due = Math.floor((now - origin) / FRAME_MS);
      if (due - stepped > MAX_CATCH_UP_STEPS) {
        origin = now - (stepped + MAX_CATCH_UP_STEPS) * FRAME_MS;
        advanceCells(cells, MAX_CATCH_UP_STEPS);
        stepped += MAX_CATCH_UP_STEPS;
      } else if (due > stepped) {
        advanceCells(cells, due - stepped);
        stepped = due;
      }
      redrawTile(ctx, sprites, cells, shown, tiles);
      timer = setTimeout(tick, 1000 / TICKS_PER_SECOND);
    };
    const tick = () => {
      timer = undefined;
      frame = requestAnimationFrame(draw);
    };
    const stop = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    tick();
    // Nothing is drawn while the page is hidden; the cells carry on from where they were.
    const onVisibility = () => {
      stop();
      if (document.visibilityState === "hidden") return;
      origin = performance.now() - stepped * FRAME_MS;
      tick();
    };
    document.addEventListener("visibilitychange", onVisibility);

    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
      observer?.disconnect();
    };
  }, [dark, companyPattern, cellGap, cellSpeed, colorKey, shadowKey, skipFocus]);

  return (
    <Box className={className} sx={{ position: "absolute", inset: 0 }}>
      <div
        ref={containerRef}
        className="background-pattern"
        data-pattern={companyPattern}
        {...(skipFocus ? { tabIndex: -1, "aria-hidden": true } : {})}
      >
        <canvas ref={canvasRef} className="background-pattern-canvas" />
      </div>
    </Box>
  );
}
