import type { CSSProperties } from "react";
import { useSettings } from "@/lib/settings-context";
import { resolveThemeName, ThemeName } from "@/lib/ui-settings";

export interface ProductLogoProps {
  width?: number | string;
  height?: number | string;
  color?: string;
  className?: string;
  style?: CSSProperties;
}

/** The product's wordmark; follows the theme unless a colour is given. */
export function ProductLogo({ width, height, color, className, style }: ProductLogoProps) {
  const { settings } = useSettings();
  const fill = color ?? (resolveThemeName(settings.themeName) === ThemeName.TENEBRIS ? "#fff" : "#009fe3");
  return (
    <svg
      viewBox="0 0 461.3 111.9"
      width={width}
      height={height}
      className={className}
      style={style}
      role="img"
      aria-label="QUELT"
      data-testid="product-logo"
    >
      <g fill={fill}>
        <path
          fillRule="evenodd"
          d="M6,52 A44,44 0 1,0 94,52 A44,44 0 1,0 6,52 Z M24,52 A26,26 0 1,0 76,52 A26,26 0 1,0 24,52 Z"
        />
        <path d="M58,80 L72,66 L100,100 L86,111.9 Z" />
        <path d="M120,8 H138 V56 A22,22 0 0,0 182,56 V8 H200 V56 A40,40 0 0,1 120,56 Z" />
        <path d="M220,8 H284 V25 H238 V43 H276 V60 H238 V79 H284 V96 H220 Z" />
        <path d="M304,8 H322 V79 H364 V96 H304 Z" />
        <path d="M381.3,8 H461.3 V25 H430.3 V96 H412.3 V25 H381.3 Z" />
      </g>
    </svg>
  );
}
