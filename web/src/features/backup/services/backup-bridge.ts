// "@infra/backup" on the window: the backup service over the host's WebDAV
// and file commands, the settings service, local storage and the page's
// timers. The sheet store comes from the wiring.
import { copyDefaultAppConfig } from "@/shared/config/default-app-config";
import { inDesktopShell } from "@/shared/infra/ipc";
import { invokeCommand } from "@/shared/infra/bridge";
import { WEBDAV_SYNC_META_KEY } from "@/shared/music/records";
import { getService, putService } from "@/shared/services";
import { LocalJsonStorage } from "@/shared/stores/local-json-storage";
import { ensureFolder, readTextFile, removePath, userDataPath, writeTextFile } from "@/shared/stores/file-routines";
import { joinPath } from "@/shared/path/paths";
import { BackupService, type BackupSheetStore, type WebDavCredentials, type WebDavPort } from "./backup-service";

export const SNAPSHOT_FOLDER = "qirvo-player-data/backup-snapshots";
export const SNAPSHOTS_KEPT = 10;

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/backup": BackupService;
  }
}

// The account goes only to the host: outside the program nothing is sent
// (and nothing logs the arguments).
function inShell(): void {
  if (!inDesktopShell()) throw new Error("WebDAV is available only in the desktop program");
}

export const webdavCommands: WebDavPort = {
  test: async (c) => {
    inShell();
    return (await invokeCommand("webdav_test", { ...c })) === true;
  },
  put: async (c, path, content, condition = {}) => {
    inShell();
    await invokeCommand("webdav_put", { ...c, path, content, ...condition });
  },
  // The answer is the ETag's line (JSON), then the document.
  get: async (c, path) => {
    inShell();
    const answer = await invokeCommand("webdav_get", { ...c, path, withEtag: true });
    if (typeof answer !== "string") return null;
    const line = answer.indexOf("\n");
    const etag: unknown = line < 0 ? null : JSON.parse(answer.slice(0, line));
    return { content: answer.slice(line + 1), etag: typeof etag === "string" ? etag : null };
  },
  stat: async (c, path) => {
    inShell();
    return (await invokeCommand("webdav_stat", { ...c, path })) ?? { exists: false, etag: null };
  },
};

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    WebDavStat: { exists: boolean; etag: string | null };
  }
}

/** Writes the snapshot under a time-stamped name and keeps the newest ten. */
async function saveSnapshot(text: string, now: number): Promise<void> {
  const folder = userDataPath(SNAPSHOT_FOLDER);
  if (!folder) throw new Error("no data folder for the backup snapshot");
  await ensureFolder(folder);
  const name = `QirvoPlayerBackup_snapshot_${now}.json`;
  if (!(await writeTextFile(joinPath(folder, name), text))) throw new Error("写入备份快照失败");
  const names = ((await invokeCommand("fs_read_dir", { path: folder }).catch(() => null)) ?? [])
    .filter((n) => /^QirvoPlayerBackup_snapshot_\d+\.json$/.test(n))
    .sort((a, b) => Number(a.replace(/\D/g, "")) - Number(b.replace(/\D/g, "")));
  for (const old of names.slice(0, Math.max(0, names.length - SNAPSHOTS_KEPT))) await removePath(joinPath(folder, old));
}

export function installBackupBridge(store: BackupSheetStore): void {
  const settingsService = () => getService("@infra/app-config");
  const service = new BackupService({
    store,
    webdav: webdavCommands,
    readFile: readTextFile,
    writeFile: writeTextFile,
    readSettings: async () => (await settingsService()?.syncConfig()) ?? copyDefaultAppConfig(),
    onSettingsChange: (listener) => settingsService()?.onConfigUpdate((patch) => listener(patch)) ?? (() => {}),
    loadMeta: () => LocalJsonStorage.get(WEBDAV_SYNC_META_KEY),
    saveMeta: (meta) => LocalJsonStorage.set(WEBDAV_SYNC_META_KEY, meta),
    saveSnapshot: (text) => saveSnapshot(text, Date.now()),
    clock: {
      now: Date.now,
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      setInterval: (run, ms) => setInterval(run, ms),
      yieldToPage: () => new Promise<void>((resolve) => setTimeout(resolve, 0)),
    },
    page: {
      hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
      onHidden: (listener) => {
        const onChange = () => {
          if (document.visibilityState === "hidden") listener();
        };
        document.addEventListener("visibilitychange", onChange);
        return () => document.removeEventListener("visibilitychange", onChange);
      },
    },
  });
  putService("@infra/backup", service);
}
