// The request-body encryption against Node's own crypto: a known answer with
// a fixed random source, and a round trip through a test RSA key.
import { constants, createCipheriv, publicEncrypt } from "node:crypto";
import { describe, expect, it } from "vitest";
import { decryptWeapiBody, makeTestWeapiKeys } from "../testing/account-fixture.mjs";
import { drawSecret, encryptWeapiBody, validWeapiConstants, type RandomSource } from "./weapi";

const keys = makeTestWeapiKeys();
// Bytes at and around multiples of 62, so the modulo shows in the secret.
const FIXED = [0, 61, 62, 123, 124, 255, 1, 25, 26, 51, 52, 186, 200, 7, 99, 130];
const fixedRandom: RandomSource = (bytes) => bytes.set(FIXED);

function aes(text: string, key: string, iv: string): string {
  const cipher = createCipheriv("aes-128-cbc", Buffer.from(key), Buffer.from(iv));
  return Buffer.concat([cipher.update(text, "utf8"), cipher.final()]).toString("base64");
}

describe("weapi body", () => {
  it("draws the secret byte by byte modulo 62", () => {
    expect(drawSecret(fixedRandom)).toBe("a9a9ahbzAZ0aohLg");
  });

  it("matches Node's AES-128-CBC and raw RSA for a fixed secret", async () => {
    const data = { ids: "[1,2]", level: "exhigh", text: "中文 & =+/" };
    const body = await encryptWeapiBody(data, "csrf-1", keys, fixedRandom);

    const secret = "a9a9ahbzAZ0aohLg";
    const json = JSON.stringify({ ...data, csrf_token: "csrf-1" });
    const params = aes(aes(json, keys.presetKey, keys.iv), secret, keys.iv);
    const block = Buffer.alloc(128);
    Buffer.from(secret).reverse().copy(block, 112);
    const encSecKey = publicEncrypt({ key: keys.publicKey, padding: constants.RSA_NO_PADDING }, block).toString("hex");

    expect(body).toBe(new URLSearchParams({ params, encSecKey }).toString());
    expect(body.startsWith("params=")).toBe(true);
  });

  it("round-trips through the test key with a fresh secret per call", async () => {
    const first = await encryptWeapiBody({ id: "42", n: 1000 }, "", keys);
    const second = await encryptWeapiBody({ id: "42", n: 1000 }, "", keys);
    const a = decryptWeapiBody(first, keys);
    const b = decryptWeapiBody(second, keys);
    expect(a.data).toEqual({ id: "42", n: 1000, csrf_token: "" });
    expect(b.data).toEqual(a.data);
    expect(a.secret).toMatch(/^[A-Za-z0-9]{16}$/);
    expect(a.secret).not.toBe(b.secret);
  });

  it.each([
    ["a short key", { presetKey: "short" }],
    ["a modulus of 255 digits", { modulus: keys.modulus.slice(1) }],
    ["a non-hex modulus", { modulus: "z".repeat(256) }],
    ["no iv", { iv: undefined }],
  ])("refuses %s", (_name, patch) => {
    expect(validWeapiConstants({ ...keys, ...patch })).toBe(false);
  });
});
