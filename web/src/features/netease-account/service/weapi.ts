// The request-body encryption of the service's own web pages ("weapi"): the
// JSON data encrypted twice with AES-128-CBC (the page's preset key, then a
// fresh random secret), and that secret encrypted with the service's RSA
// public key (no padding, exponent 65537). AES runs on Web Crypto, RSA on
// BigInt. The constants come from the host's configuration, never from here.
import { fromByteArray } from "base64-js";

export const SECRET_ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const RSA_EXPONENT = 65537n;

export interface WeapiConstants {
  /** 16 characters. */
  presetKey: string;
  /** 16 characters. */
  iv: string;
  /** The 1024-bit modulus as 256 hexadecimal digits. */
  modulus: string;
}

/** Fills the array with cryptographically random bytes (tests inject their own). */
export type RandomSource = (bytes: Uint8Array) => void;

export const cryptoRandom: RandomSource = (bytes) => {
  crypto.getRandomValues(bytes);
};

const utf8 = new TextEncoder();

/** The 16-character secret: each random byte modulo 62, as an index into the alphabet. */
export function drawSecret(random: RandomSource): string {
  const bytes = new Uint8Array(16);
  random(bytes);
  return Array.from(bytes, (byte) => SECRET_ALPHABET[byte % SECRET_ALPHABET.length]).join("");
}

async function aesCbcBase64(text: string, key: string, iv: string): Promise<string> {
  const cryptoKey = await crypto.subtle.importKey("raw", utf8.encode(key), { name: "AES-CBC" }, false, ["encrypt"]);
  // Web Crypto's AES-CBC pads with PKCS#7.
  const sealed = await crypto.subtle.encrypt({ name: "AES-CBC", iv: utf8.encode(iv) }, cryptoKey, utf8.encode(text));
  return fromByteArray(new Uint8Array(sealed));
}

function modPow(base: bigint, exponent: bigint, modulus: bigint): bigint {
  let result = 1n;
  let b = base % modulus;
  let e = exponent;
  while (e > 0n) {
    if (e & 1n) result = (result * b) % modulus;
    b = (b * b) % modulus;
    e >>= 1n;
  }
  return result;
}

/** The secret's UTF-8 bytes reversed, read big-endian, raised to 65537 modulo the modulus, as 256 hex digits. */
export function rsaEncryptSecret(secret: string, modulusHex: string): string {
  const reversed = Array.from(utf8.encode(secret)).reverse();
  const value = BigInt("0x" + (reversed.map((byte) => byte.toString(16).padStart(2, "0")).join("") || "0"));
  return modPow(value, RSA_EXPONENT, BigInt("0x" + modulusHex))
    .toString(16)
    .padStart(256, "0");
}

/** Checks the constants' form, so a misconfigured build fails with a clear text instead of a crypto error. */
export function validWeapiConstants(value: Partial<WeapiConstants> | null | undefined): value is WeapiConstants {
  return (
    !!value &&
    typeof value.presetKey === "string" &&
    utf8.encode(value.presetKey).length === 16 &&
    typeof value.iv === "string" &&
    utf8.encode(value.iv).length === 16 &&
    typeof value.modulus === "string" &&
    /^[0-9a-fA-F]{256}$/.test(value.modulus)
  );
}

/** The form body {params, encSecKey} of one encrypted call; `csrf_token` is added to the data. */
export async function encryptWeapiBody(
  data: Record<string, unknown>,
  csrf: string,
  constants: WeapiConstants,
  random: RandomSource = cryptoRandom,
): Promise<string> {
  const json = JSON.stringify({ ...data, csrf_token: csrf });
  const secret = drawSecret(random);
  const once = await aesCbcBase64(json, constants.presetKey, constants.iv);
  const params = await aesCbcBase64(once, secret, constants.iv);
  const encSecKey = rsaEncryptSecret(secret, constants.modulus);
  return new URLSearchParams({ params, encSecKey }).toString();
}
