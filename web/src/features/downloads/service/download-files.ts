// The download folders and the files the manager makes in them: a free name
// for a finished download, and removing only what it made.
import { globalContext, invokeCommand } from "@/shared/infra/bridge";
import { isAbsolutePath, pathCompareKey } from "@/shared/path/paths";
import { createFileExclusive, removePath } from "@/shared/store/file-routines";
import { nameCandidate } from "../model/file-naming";

const MAX_NAME_COUNTER = 500;

export class DownloadFiles {
  /** `settingPath` is the download folder the settings name, or "". */
  constructor(private readonly settingPath: () => string) {}

  /**
   * The download folders: the setting's and the default one (the user-data
   * folder only when neither can be named). New tasks go to the first.
   */
  folders(): string[] {
    const paths = globalContext().appPath ?? { defaultDownloadPath: "", userData: "" };
    const named = [this.settingPath(), paths.defaultDownloadPath].filter((p) => !!p);
    return named.length > 0 ? named : [paths.userData].filter((p) => !!p);
  }

  downloadFolder(): string {
    return this.folders()[0] ?? "";
  }

  /** Creates the first free name of base + extension, base (1) + extension, … */
  async reserveName(base: string, extension: string): Promise<string> {
    for (let n = 0; n <= MAX_NAME_COUNTER; n++) {
      const candidate = nameCandidate(base, extension, n);
      if (await createFileExclusive(candidate)) return candidate;
    }
    throw new Error("无法创建下载文件：同名文件过多");
  }

  /**
   * Removes a file this manager made: a regular file inside the download
   * folders. Anything else (a folder, a path that leaves them) stays.
   */
  async removeOwnFile(path: string | null): Promise<void> {
    if (!path || !isAbsolutePath(path) || /(^|[\\/])\.\.([\\/]|$)/.test(path)) return;
    const key = pathCompareKey(path);
    const inside = this.folders().some((folder) => {
      const root = pathCompareKey(folder);
      return root !== "" && key.startsWith(root === "/" ? "/" : root + "/");
    });
    if (!inside) return;
    let isFile = false;
    try {
      isFile = (await invokeCommand("fs_is_file", { path })) === true;
    } catch {
      isFile = false;
    }
    if (isFile) await removePath(path);
  }
}
