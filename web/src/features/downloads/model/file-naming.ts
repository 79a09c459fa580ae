// How a download is named and judged: the file name from the song, the
// extension from the content type, the refused encrypted containers and the
// audio signatures of the first bytes.
import { sanitizeFileName } from "@/shared/music/records";

const EXTENSIONS: Record<string, string> = {
  "audio/mpeg": ".mp3",
  "audio/mp4": ".m4a",
  "audio/x-m4a": ".m4a",
  "audio/aac": ".aac",
  "audio/flac": ".flac",
  "audio/x-flac": ".flac",
  "audio/ogg": ".ogg",
  "application/ogg": ".ogg",
  "audio/opus": ".opus",
  "audio/webm": ".webm",
  "audio/wav": ".wav",
  "audio/x-wav": ".wav",
};

export const TAGGED_EXTENSIONS: readonly string[] = [".mp3", ".m4a", ".flac", ".ogg", ".opus"];

const ENCRYPTED_SUFFIXES = [
  ".mflac",
  ".mflac0",
  ".mgg",
  ".mgg1",
  ".mggl",
  ".mmp4",
  ".qmcflac",
  ".qmcogg",
  ".qmc0",
  ".qmc2",
  ".qmc3",
  ".ncm",
  ".kwm",
  ".tm0",
  ".tm2",
  ".tm3",
];

export const NAME_UNIT_LIMIT = 170;
/**
 * Linux takes 255 bytes per name. The longest name made from the base is the
 * temporary one: "." + a 21-character id + ".downloading" (34 bytes); the
 * final one adds at most " (500)" and a 5-byte extension.
 */
export const NAME_BYTE_LIMIT = 255 - 34;

export function extensionForContentType(contentType: string | null | undefined): string {
  if (typeof contentType !== "string") return ".mp3";
  const type = contentType.split(";")[0].trim().toLowerCase();
  return EXTENSIONS[type] ?? ".mp3";
}

export function isEncryptedSource(url: string): boolean {
  const path = url.split("?")[0].toLowerCase();
  return ENCRYPTED_SUFFIXES.some((suffix) => path.endsWith(suffix));
}

function ascii(bytes: Uint8Array, at: number, text: string): boolean {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

export function isAudioSignature(bytes: Uint8Array): boolean {
  if (bytes.length < 4) return false;
  if (ascii(bytes, 0, "ID3") || ascii(bytes, 0, "fLaC") || ascii(bytes, 0, "OggS")) return true;
  if (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0) return true;
  if (bytes.length >= 12 && ascii(bytes, 0, "RIFF") && ascii(bytes, 8, "WAVE")) return true;
  if (bytes.length >= 8 && ascii(bytes, 4, "ftyp")) return true;
  return bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3;
}

/** Cuts `text` to at most `limit` bytes of UTF-8, never inside a character. */
export function cutToUtf8Bytes(text: string, limit: number): string {
  const encoder = new TextEncoder();
  let bytes = 0;
  let out = "";
  for (const ch of text) {
    const size = encoder.encode(ch).length;
    if (bytes + size > limit) break;
    bytes += size;
    out += ch;
  }
  return out;
}

function field(value: unknown): string {
  return typeof value === "string" && value !== "" ? value : typeof value === "number" ? String(value) : "Unknown";
}

/** The file name of a song without extension, as "download.filenameFormat" asks. */
export function downloadFileName(item: { title?: unknown; artist?: unknown }, format: string): string {
  const title = field(item.title);
  const artist = field(item.artist);
  const name = format === "title-artist" ? `${title} - ${artist}` : `${artist} - ${title}`;
  // The cut may leave trailing dots or blanks: clean once more.
  return sanitizeFileName(cutToUtf8Bytes(sanitizeFileName(name, NAME_UNIT_LIMIT), NAME_BYTE_LIMIT), NAME_UNIT_LIMIT);
}

/** The n-th name candidate for a base path without extension. */
export function nameCandidate(base: string, extension: string, n: number): string {
  return n === 0 ? base + extension : `${base} (${n})${extension}`;
}
