import type { CustomColors } from "./palettes";

declare module "@mui/material/styles" {
  interface Palette {
    customColors: CustomColors;
  }
  interface PaletteOptions {
    customColors?: CustomColors;
  }
}

export {};
