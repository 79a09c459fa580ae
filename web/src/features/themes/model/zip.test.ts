// Archives are built here, byte by byte, so each case shows one fault.
import { deflateRawSync, constants } from "node:zlib";
import { describe, expect, it } from "vitest";
import { ARCHIVE_LIMITS, archiveEntryPath, readZipEntries } from "./zip";

interface Spec {
  name: string;
  data?: Uint8Array | string;
  method?: number;
  /** Raw compressed bytes, used as they are. */
  raw?: Uint8Array;
  flags?: number;
  symlink?: boolean;
  declaredSize?: number;
}

const bytes = (text: string) => new TextEncoder().encode(text);

/** A ZIP archive of `entries`, with an optional trailing comment and field overrides. */
function zip(
  entries: Spec[],
  options: {
    comment?: number;
    count?: number;
    directoryOffset?: number;
    localOffset?: number;
    zip64Locator?: boolean;
  } = {},
): Uint8Array {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.from(entry.name, "utf8");
    const data = typeof entry.data === "string" ? bytes(entry.data) : (entry.data ?? new Uint8Array());
    const method = entry.method ?? 8;
    const body = entry.raw ?? (method === 8 ? deflateRawSync(data) : data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(entry.flags ?? 0, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(entry.declaredSize ?? data.length, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt8(entry.symlink ? 3 : 0, 5);
    central.writeUInt16LE(entry.flags ?? 0, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(entry.declaredSize ?? data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(entry.symlink ? (0o120777 << 16) >>> 0 : 0, 38);
    central.writeUInt32LE(options.localOffset ?? offset, 42);
    locals.push(local, name, Buffer.from(body));
    centrals.push(central, name);
    offset += 30 + name.length + body.length;
  }
  const directory = Buffer.concat(centrals);
  const parts = [...locals, directory];
  if (options.zip64Locator) {
    const locator = Buffer.alloc(20);
    locator.writeUInt32LE(0x07064b50, 0);
    parts.push(locator);
  }
  const eocd = Buffer.alloc(22);
  eocd.writeUInt32LE(0x06054b50, 0);
  eocd.writeUInt16LE(options.count ?? entries.length, 8);
  eocd.writeUInt16LE(options.count ?? entries.length, 10);
  eocd.writeUInt32LE(directory.length, 12);
  eocd.writeUInt32LE(options.directoryOffset ?? offset, 16);
  const comment = options.comment ?? 0;
  eocd.writeUInt16LE(Math.min(comment, 0xffff), 20);
  parts.push(eocd, Buffer.alloc(comment, 0x20));
  return new Uint8Array(Buffer.concat(parts));
}

const names = async (archive: Uint8Array) => (await readZipEntries(archive)).map((e) => e.name);

describe("readZipEntries", () => {
  it("reads stored and deflated entries with their contents", async () => {
    const entries = await readZipEntries(
      zip([
        { name: "config.json", data: '{"name":"a"}', method: 0 },
        { name: "img/a.png", data: "x".repeat(5000) },
      ]),
    );
    expect(entries.map((e) => [e.name, new TextDecoder().decode(e.data).length])).toEqual([
      ["config.json", 12],
      ["img/a.png", 5000],
    ]);
  });

  it("finds the end record behind a 65,535-byte comment, not behind one byte more", async () => {
    expect(await names(zip([{ name: "a.css", data: "a" }], { comment: 65535 }))).toEqual(["a.css"]);
    const longer = zip([{ name: "a.css", data: "a" }], { comment: 65535 });
    const padded = new Uint8Array(longer.length + 1);
    padded.set(longer);
    padded[longer.length] = 0x20;
    await expect(readZipEntries(padded)).rejects.toThrow("Invalid zip: EOCD not found");
  });

  it("skips names that leave the folder, folders, control characters and links", async () => {
    const archive = zip([
      { name: "../escape.css", data: "x" },
      { name: "a/../../escape.css", data: "x" },
      { name: "/etc/passwd", data: "x" },
      { name: "\\\\server\\share.css", data: "x" },
      { name: "C:/Windows/a.css", data: "x" },
      { name: "c:evil.css", data: "x" },
      { name: "dir/", data: "", method: 0 },
      { name: "bad\u0001name.css", data: "x" },
      { name: "link.css", data: "/etc/passwd", method: 0, symlink: true },
      { name: "a\\b.css", data: "kept" },
    ]);
    expect(await names(archive)).toEqual(["a/b.css"]);
  });

  it.each([
    [
      "method 12",
      zip([{ name: "a", data: "x", method: 12, raw: bytes("x") }]),
      "Unsupported zip compression method: 12",
    ],
    ["an encrypted entry", zip([{ name: "a", data: "x", flags: 1 }]), "encrypted"],
    [
      "duplicate names",
      zip([
        { name: "a.css", data: "1" },
        { name: "./a.css", data: "2" },
      ]),
      "duplicate entry a.css",
    ],
    ["a ZIP64 locator", zip([{ name: "a", data: "x" }], { zip64Locator: true }), "ZIP64"],
    ["a ZIP64 entry count", zip([{ name: "a", data: "x" }], { count: 0xffff }), "ZIP64"],
    ["a directory past the end", zip([{ name: "a", data: "x" }], { directoryOffset: 1 << 30 }), "outside the archive"],
    ["a local header past the end", zip([{ name: "a", data: "x" }], { localOffset: 1 << 30 }), "local header corrupt"],
    [
      "more than 1,000 entries",
      zip(Array.from({ length: 1001 }, (_, i) => ({ name: `f${i}`, data: "", method: 0 }))),
      "too many entries",
    ],
  ])("refuses %s", async (_, archive, message) => {
    await expect(readZipEntries(archive)).rejects.toThrow(message);
  });

  it("stops a 10 GiB zero bomb while inflating, whatever size it declares", async () => {
    // A non-final block of 1 MiB of zeros repeated 10,240 times, then an empty final block.
    const block = deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: constants.Z_SYNC_FLUSH });
    const raw = Buffer.concat([...Array.from({ length: 10240 }, () => block), Buffer.from([0x03, 0x00])]);
    expect(raw.length).toBeLessThan(ARCHIVE_LIMITS.archiveBytes);
    // The same stop under a 2 MiB entry limit inflates an eighth of the bytes.
    const limits = { ...ARCHIVE_LIMITS, entryBytes: 2 << 20 };
    await expect(readZipEntries(zip([{ name: "bomb.css", raw, declaredSize: 10 }]), limits)).rejects.toThrow(
      /entry too large|ratio/,
    );
  });

  it("refuses an entry whose ratio is over 100:1 past 1 MiB, below the size limits", async () => {
    const limits = { ...ARCHIVE_LIMITS };
    const data = new Uint8Array(4 << 20);
    await expect(readZipEntries(zip([{ name: "zeros.bin", data }]), limits)).rejects.toThrow("ratio");
  });

  it("counts all entries against the total", async () => {
    const limits = { ...ARCHIVE_LIMITS, totalBytes: 10_000 };
    const archive = zip([
      { name: "a", data: "x".repeat(6000), method: 0 },
      { name: "b", data: "y".repeat(6000) },
    ]);
    await expect(readZipEntries(archive, limits)).rejects.toThrow("too large when extracted");
  });
});

describe("archiveEntryPath", () => {
  it.each([
    ["a/b.css", "a/b.css"],
    ["a//b\\c.png", "a/b/c.png"],
    ["./a.css", "a.css"],
    ["..", null],
    ["a/..", null],
    ["/abs", null],
    ["D:x", null],
    ["dir/", null],
    ["", null],
  ])("%j → %j", (raw, expected) => {
    expect(archiveEntryPath(raw)).toBe(expected);
  });
});
