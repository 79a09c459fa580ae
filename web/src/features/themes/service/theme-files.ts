// The file work of the theme service over the host's file commands: reading
// packs, writing archive entries into a fresh folder, copying a folder
// without following links, and removing a pack folder.
import { fromByteArray } from "base64-js";
import { bytesAnswer, invokeCommand } from "@/shared/infra/bridge";
import type { ArchiveLimits } from "../model/zip";
import { archiveEntryPath, type ZipEntry } from "../model/zip";
import { mediaTypeOf } from "../model/theme-pack";

export interface FileStat {
  kind: "file" | "folder" | "other";
  size: number;
  link: boolean;
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    FileStat: FileStat;
  }
}

export interface ThemeFiles {
  readText(path: string): Promise<string>;
  readBytes(path: string): Promise<Uint8Array>;
  stat(path: string): Promise<FileStat | null>;
  readDir(path: string): Promise<string[]>;
  /** Creates one new folder; fails when anything already has its name. */
  mkdirExclusive(path: string): Promise<void>;
  mkdirs(path: string): Promise<void>;
  writeText(path: string, text: string): Promise<void>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  copyFile(src: string, dest: string): Promise<void>;
  remove(path: string): Promise<void>;
}

export function hostThemeFiles(): ThemeFiles {
  return {
    async readText(path) {
      const answer = await invokeCommand("fs_read_file", { path, encoding: "utf8" });
      if (typeof answer !== "string") throw new Error("not a text file: " + path);
      return answer;
    },
    async readBytes(path) {
      const bytes = bytesAnswer(await invokeCommand("fs_read_file", { path }));
      if (!bytes) throw new Error("not a file: " + path);
      return bytes;
    },
    stat: async (path) => (await invokeCommand("fs_stat", { path })) ?? null,
    readDir: async (path) => (await invokeCommand("fs_read_dir", { path })) ?? [],
    mkdirExclusive: async (path) => void (await invokeCommand("fs_mkdir", { path, exclusive: true })),
    mkdirs: async (path) => void (await invokeCommand("fs_mkdir", { path })),
    writeText: async (path, text) =>
      void (await invokeCommand("fs_write_file", { path, content: text, isBinary: false })),
    writeBytes: async (path, bytes) =>
      void (await invokeCommand("fs_write_file", { path, content: Array.from(bytes), isBinary: true })),
    copyFile: async (src, dest) => void (await invokeCommand("fs_copy_file", { src, dest })),
    remove: async (path) => void (await invokeCommand("fs_remove", { path })),
  };
}

/**
 * Base64 of `bytes`: the engine's own encoder where it has one (WebKit's is
 * about a hundred times faster than a script's on a megabyte of fonts), else
 * the library's.
 */
export function base64Of(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  return typeof native === "function" ? native.call(bytes) : fromByteArray(bytes);
}

/** A file of an installed pack as a base64 data address. */
export async function fileDataUrl(files: ThemeFiles, path: string): Promise<string> {
  const bytes = await files.readBytes(path);
  return `data:${mediaTypeOf(path, "application/octet-stream")};base64,${base64Of(bytes)}`;
}

/** Writes archive entries below `folder` (which exists). */
export async function writeEntries(files: ThemeFiles, folder: string, entries: ZipEntry[]): Promise<void> {
  const made = new Set<string>();
  for (const entry of entries) {
    const slash = entry.name.lastIndexOf("/");
    if (slash > 0) {
      const parent = `${folder}/${entry.name.slice(0, slash)}`;
      if (!made.has(parent)) await files.mkdirs(parent);
      made.add(parent);
    }
    await files.writeBytes(`${folder}/${entry.name}`, entry.data);
  }
}

const MAX_COPY_DEPTH = 5;

/**
 * Copies the folder `src` into the new folder `dest`: files and folders only
 * (links and other kinds are left out), at most five levels deep, within
 * the archive limits for entry count, file size and total size.
 */
export async function copyPackFolder(
  files: ThemeFiles,
  src: string,
  dest: string,
  limits: ArchiveLimits,
): Promise<void> {
  let count = 0;
  let total = 0;
  const walk = async (from: string, to: string, depth: number): Promise<void> => {
    for (const name of await files.readDir(from)) {
      if (archiveEntryPath(name) !== name) continue;
      const stat = await files.stat(`${from}/${name}`);
      if (!stat || stat.link) continue;
      if (stat.kind === "folder") {
        if (depth >= MAX_COPY_DEPTH) continue;
        await files.mkdirExclusive(`${to}/${name}`);
        await walk(`${from}/${name}`, `${to}/${name}`, depth + 1);
      } else if (stat.kind === "file") {
        count += 1;
        total += stat.size;
        if (count > limits.entries) throw new Error("too many files in the theme folder");
        if (stat.size > limits.entryBytes || total > limits.totalBytes) throw new Error("theme folder too large");
        await files.copyFile(`${from}/${name}`, `${to}/${name}`);
      }
    }
  };
  await walk(src, dest, 0);
}
