// The reader of theme archives (.mftheme / .zip): the central directory is
// read by hand, deflated entries are inflated by the web view's own
// "deflate-raw" decompression stream. Everything an archive could use to
// overrun the machine or the install folder is checked before a byte is
// written: sizes (counted while inflating), ratios, entry counts, offsets,
// names, links, and the ZIP features this reader does not take. Entries are
// inflated in small pieces (see inflateChecked), so a high-ratio entry is
// stopped at its limit, not inflated whole first.
import { inflateChecked } from "@/shared/inflate";

export interface ZipEntry {
  name: string;
  data: Uint8Array;
}

export interface ArchiveLimits {
  /** The archive itself. */
  archiveBytes: number;
  entries: number;
  /** One entry, inflated. */
  entryBytes: number;
  /** All entries together, inflated. */
  totalBytes: number;
  /** Inflated : compressed, checked for entries past `ratioFromBytes`. */
  ratio: number;
  ratioFromBytes: number;
}

const MiB = 1024 * 1024;
export const ARCHIVE_LIMITS: ArchiveLimits = {
  archiveBytes: 32 * MiB,
  entries: 1000,
  entryBytes: 16 * MiB,
  totalBytes: 64 * MiB,
  ratio: 100,
  ratioFromBytes: 1 * MiB,
};

const EOCD = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const MAX_COMMENT = 65535;
const UNIX_HOST = 3;
const S_IFMT = 0o170000;
const S_IFLNK = 0o120000;

function fail(message: string): never {
  throw new Error(message);
}

/**
 * An entry name as a path inside the archive's folder, or null when it is
 * skipped: folders, absolute and drive names, ".." parts, control characters.
 */
export function archiveEntryPath(raw: string): string | null {
  if (/[\u0000-\u001f\u007f]/.test(raw)) return null;
  if (raw.endsWith("/") || raw.endsWith("\\")) return null;
  const name = raw.replace(/[/\\]+/g, "/");
  if (name.startsWith("/") || /^[A-Za-z]:/.test(name)) return null;
  const parts = name.split("/");
  if (parts.includes("..")) return null;
  const clean = parts.filter((part) => part !== "." && part !== "");
  return clean.length > 0 ? clean.join("/") : null;
}

async function inflate(data: Uint8Array, limits: ArchiveLimits, budget: number, declared: number): Promise<Uint8Array> {
  const parts = await inflateChecked(data, "deflate-raw", (size) => {
    if (size > limits.entryBytes) fail("Invalid zip: entry too large");
    // An entry inflates to the size its directory record gives; one that
    // grows past it lies about itself (a bomb that declares a small size).
    if (size > declared) fail("Invalid zip: entry larger than declared");
    if (size > budget) fail("Invalid zip: archive too large when extracted");
    if (size > limits.ratioFromBytes && size > data.length * limits.ratio)
      fail("Invalid zip: compression ratio too high");
  });
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((n, part) => n + part.byteLength, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.byteLength;
  }
  return out;
}

/** The entries of a ZIP archive with their contents; throws on anything refused. */
export async function readZipEntries(bytes: Uint8Array, limits: ArchiveLimits = ARCHIVE_LIMITS): Promise<ZipEntry[]> {
  if (bytes.length > limits.archiveBytes) fail("Invalid zip: archive too large");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u16 = (at: number) => view.getUint16(at, true);
  const u32 = (at: number) => view.getUint32(at, true);

  let eocd = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - MAX_COMMENT); at--) {
    if (u32(at) === EOCD) {
      eocd = at;
      break;
    }
  }
  if (eocd < 0) fail("Invalid zip: EOCD not found");
  const count = u16(eocd + 10);
  const directorySize = u32(eocd + 12);
  const directory = u32(eocd + 16);
  if (
    count === 0xffff ||
    directory === 0xffffffff ||
    directorySize === 0xffffffff ||
    (eocd >= 20 && u32(eocd - 20) === ZIP64_LOCATOR)
  ) {
    fail("Invalid zip: ZIP64 is not supported");
  }
  if (count > limits.entries) fail("Invalid zip: too many entries");
  if (directory + directorySize > eocd) fail("Invalid zip: central directory outside the archive");

  const decoder = new TextDecoder("utf-8");
  const seen = new Set<string>();
  const entries: ZipEntry[] = [];
  let total = 0;
  let at = directory;
  for (let i = 0; i < count; i++) {
    if (at + 46 > eocd || u32(at) !== CENTRAL) fail("Invalid zip: central directory corrupt");
    const host = bytes[at + 5];
    const flags = u16(at + 8);
    const method = u16(at + 10);
    const compressedSize = u32(at + 20);
    const size = u32(at + 24);
    const nameLength = u16(at + 28);
    const extraLength = u16(at + 30);
    const commentLength = u16(at + 32);
    const mode = u32(at + 38) >>> 16;
    const localOffset = u32(at + 42);
    if (at + 46 + nameLength + extraLength + commentLength > eocd) fail("Invalid zip: central directory corrupt");
    const rawName = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + extraLength + commentLength;

    if (compressedSize === 0xffffffff || size === 0xffffffff || localOffset === 0xffffffff)
      fail("Invalid zip: ZIP64 is not supported");
    if (flags & 0x1) fail("Invalid zip: encrypted entries are not supported");
    const name = archiveEntryPath(rawName);
    if (name === null) continue;
    if (host === UNIX_HOST && (mode & S_IFMT) === S_IFLNK) continue;
    if (seen.has(name)) fail("Invalid zip: duplicate entry " + name);
    seen.add(name);
    if (size > limits.entryBytes) fail("Invalid zip: entry too large");

    if (localOffset + 30 > bytes.length || u32(localOffset) !== LOCAL) fail("Invalid zip: local header corrupt");
    const start = localOffset + 30 + u16(localOffset + 26) + u16(localOffset + 28);
    if (start + compressedSize > bytes.length) fail("Invalid zip: entry data outside the archive");
    const raw = bytes.subarray(start, start + compressedSize);
    let data: Uint8Array;
    if (method === 0) {
      if (raw.length > limits.entryBytes) fail("Invalid zip: entry too large");
      data = raw.slice();
    } else if (method === 8) {
      data = await inflate(raw, limits, limits.totalBytes - total, size);
    } else {
      fail("Unsupported zip compression method: " + method);
    }
    total += data.length;
    if (total > limits.totalBytes) fail("Invalid zip: archive too large when extracted");
    entries.push({ name, data });
  }
  return entries;
}
