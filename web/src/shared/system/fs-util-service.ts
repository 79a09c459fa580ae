// "@infra/fs-util": the host's file commands and the path/URL conversions.
import { bytesAnswer, invokeCommand, type CommandName } from "../infra/bridge";
import { fileUrlToPath, isWindows, pathToFileUrl } from "../path/paths";

export interface FsUtilService {
  writeFile(path: string, data: string | Uint8Array | ArrayLike<number>, options?: unknown): Promise<void>;
  readFile(path: string, encoding?: string): Promise<string | Uint8Array>;
  isFile(path: string): Promise<boolean | null>;
  isFolder(path: string): Promise<boolean | null>;
  rimraf(path: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  copyFile(src: string, dest: string): Promise<void>;
  readDir(path: string): Promise<string[] | null>;
  pathToFileUrl(path: string): string;
  addFileScheme(text: string): string;
  fileUrlToPath(url: string): string;
  normalizePath(path: string): string;
  readonly pathSep: string;
}

async function quietly(cmd: CommandName, args: Record<string, unknown>): Promise<void> {
  try {
    await invokeCommand(cmd, args);
  } catch {
    // These calls are best effort by design; their callers check the result.
  }
}

export function createFsUtilService(): FsUtilService {
  return {
    async writeFile(path, data) {
      if (typeof data === "string") {
        await invokeCommand("fs_write_file", { path, content: data, isBinary: false });
      } else {
        await invokeCommand("fs_write_file", { path, content: Array.from(data as ArrayLike<number>), isBinary: true });
      }
    },
    async readFile(path, encoding) {
      const answer = await invokeCommand("fs_read_file", encoding === undefined ? { path } : { path, encoding });
      if (typeof answer === "string") return answer;
      return bytesAnswer(answer) ?? new Uint8Array(0);
    },
    async isFile(path) {
      try {
        return await invokeCommand("fs_is_file", { path });
      } catch {
        return false;
      }
    },
    async isFolder(path) {
      try {
        return await invokeCommand("fs_is_folder", { path });
      } catch {
        return false;
      }
    },
    rimraf: (path) => quietly("fs_remove", { path }),
    mkdir: (path) => quietly("fs_mkdir", { path }),
    copyFile: (src, dest) => quietly("fs_copy_file", { src, dest }),
    async readDir(path) {
      try {
        return await invokeCommand("fs_read_dir", { path });
      } catch {
        return [];
      }
    },
    pathToFileUrl,
    addFileScheme: (text) => (text.startsWith("file://") ? text : pathToFileUrl(text)),
    fileUrlToPath,
    normalizePath: (path) => (isWindows() ? path.replace(/\//g, "\\") : path),
    get pathSep() {
      return isWindows() ? "\\" : "/";
    },
  };
}
