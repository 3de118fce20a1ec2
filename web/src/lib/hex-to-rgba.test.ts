import { describe, expect, it } from "vitest";
import { hexToRgba } from "./hex-to-rgba";

describe("hexToRgba", () => {
  it.each([
    ["#fff", 0.5, "rgba(255, 255, 255, 0.5)"],
    ["009FE3", 0.6, "rgba(0, 159, 227, 0.6)"],
    ["#009FE3", 0.12, "rgba(0, 159, 227, 0.12)"],
    ["abc", 1, "rgba(170, 187, 204, 1)"],
    ["rgba(1, 2, 3, 1)", 0.5, "rgba(1, 2, 3, 1)"],
  ])("%s at %s gives %s", (hex, alpha, out) => {
    expect(hexToRgba(hex, alpha)).toBe(out);
  });
});
