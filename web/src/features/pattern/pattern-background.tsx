import { useEffect, useRef } from "react";
import Box from "@mui/material/Box";
import { useSettings } from "../settings/settings-context";
import { resolveThemeName, ThemeName } from "../settings/ui-settings";
import { CompanyPattern, PatternParticle } from "./pattern-particle";
import { particleSpeed, presetFor, ringCells } from "./pattern-presets";
import { SpriteSet, cellBox, stepFrame, type Box as CellBox } from "./pattern-sprites";

export interface PatternBackgroundProps {
  companyPattern?: CompanyPattern;
  gap?: number;
  speed?: number;
  colors?: string[];
  shadows?: string[];
  noFocus?: boolean;
  className?: string;
}

const FRAME_MS = 1000 / 60;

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
    let boxes: CellBox[] = [];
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
      boxes = cells.map((c) => cellBox(companyPattern, c.x, c.y));
      // Resizing the canvas cleared it: every cell is drawn afresh.
      shown = [];
    };

    build();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(build) : undefined;
    observer?.observe(container);

    let frame = 0;
    let last = 0;
    const loop = (now: number) => {
      frame = requestAnimationFrame(loop);
      const elapsed = now - last;
      if (elapsed < FRAME_MS) return;
      last = now - (elapsed % FRAME_MS);
      stepFrame(ctx, sprites, cells, boxes, shown);
    };
    frame = requestAnimationFrame(loop);
    // Nothing is drawn while the page is hidden; the cells carry on from where they were.
    const onVisibility = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      if (document.visibilityState !== "hidden") frame = requestAnimationFrame(loop);
    };
    document.addEventListener("visibilitychange", onVisibility);

    return () => {
      cancelAnimationFrame(frame);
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
