import { describe, expect, it } from "vitest";
import { isIpv4, normalizeIpv4 } from "./ipv4";

describe("IPV4_PATTERN", () => {
  it.each(["192.168.1.10", "0.0.0.0", "255.255.255.255", "010.001.002.003", "1.2.3.04"])("accepts %s", (ip) => {
    expect(isIpv4(ip)).toBe(true);
  });

  it.each(["192.168.1.256", "0000.1.1.1", "1.2.3", "1.2.3.4.5", " 1.2.3.4", "1.2.3.4 ", "1.2.3.", "a.b.c.d", "1.2.3.-4", "１.2.3.4", ""])(
    "refuses %j",
    (ip) => {
      expect(isIpv4(ip)).toBe(false);
    },
  );
});

describe("normalizeIpv4", () => {
  it.each([
    ["010.001.002.003", "10.1.2.3"],
    ["192.168.000.025", "192.168.0.25"],
    ["10.0.0.5", "10.0.0.5"],
    ["not an address", "not an address"],
  ])("%s -> %s", (input, out) => {
    expect(normalizeIpv4(input)).toBe(out);
  });
});
