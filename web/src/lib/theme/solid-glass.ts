// Glass where the engine draws no backdrop blur. Painting without compositing
// (WebKitGTK on a machine without a GPU) leaves backdrop-filter out, so a
// translucent dialog or card shows what lies behind it sharp: text through
// text. There the dialogs and cards take, opaque, the colour their tint gives
// over the background they are designed on.
import { decomposeColor } from "@mui/material/styles";
import type { CustomColors, Surface } from "./palettes";

type Rgba = [number, number, number, number];

function rgba(colour: string): Rgba {
  const { values, type } = decomposeColor(colour);
  const [r, g, b] = values;
  return [r, g, b, type === "rgba" || type === "hsla" ? (values[3] ?? 1) : 1];
}

/** `top` laid over the opaque `bottom`, as an opaque rgb() text. */
export function layOver(top: string, bottom: string): string {
  const t = rgba(top);
  const b = rgba(bottom);
  const mix = (i: number) => Math.round(t[i] * t[3] + b[i] * (1 - t[3]));
  return `rgb(${mix(0)}, ${mix(1)}, ${mix(2)})`;
}

function solid<T extends Pick<Surface, "background" | "backdropFilter">>(surface: T, under: string): T {
  if (surface.background === undefined) return surface;
  return { ...surface, background: layOver(surface.background, under), backdropFilter: "none" };
}

/** The colours with every dialog and card surface made opaque. */
export function solidGlass(c: CustomColors): CustomColors {
  const card = solid(c.patternLayout.component.card, c.patternLayout.background);
  return {
    ...c,
    layout: {
      ...c.layout,
      component: { ...c.layout.component, dialog: solid(c.layout.component.dialog, c.layout.background) },
    },
    patternLayout: {
      ...c.patternLayout,
      component: {
        ...c.patternLayout.component,
        card: { ...card, onCard: solid(c.patternLayout.component.card.onCard, card.background ?? c.patternLayout.background) },
      },
    },
  };
}
