import { pbkdf2Sync } from "node:crypto";
import { describe, expect, it } from "vitest";
import { checkAccessCode, parseAccessCodeHash } from "./access-code";

const salt = Buffer.from("00112233445566778899aabbccddeeff", "hex");
const made = (code: string, iterations = 1000) =>
  `pbkdf2-sha256:${iterations}:${salt.toString("hex")}:${pbkdf2Sync(code, salt, iterations, 32, "sha256").toString("hex")}`;

describe("access code", () => {
  it("accepts exactly the code the hash was made from", async () => {
    const hash = parseAccessCodeHash(made("2580"))!;
    expect(await checkAccessCode("2580", hash)).toBe(true);
    for (const wrong of ["", "258", "25800", "2581", " 2580", "٢٥٨٠"]) {
      expect(await checkAccessCode(wrong, hash)).toBe(false);
    }
  });

  it.each([
    ["no prefix", made("1234").replace("pbkdf2-sha256:", "")],
    ["short salt", `pbkdf2-sha256:1000:0011:${"ab".repeat(32)}`],
    ["short hash", `pbkdf2-sha256:1000:${salt.toString("hex")}:abcd`],
    ["upper-case hex", made("1234").toUpperCase()],
    ["too few iterations", made("1234", 10)],
  ])("refuses a hash text with %s", (_, text) => {
    expect(parseAccessCodeHash(text)).toBeNull();
  });

  it("has a built-in hash that refuses codes other than its own", async () => {
    expect(await checkAccessCode("0000")).toBe(false);
  });
});
