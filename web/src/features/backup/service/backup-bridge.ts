// "@infra/backup" on the window: the backup service over the host's WebDAV
// and file commands, the settings service, local storage and the page's
// timers. The sheet store and the settings service come from the wiring.
import { copyDefaultAppConfig } from "@/shared/config/default-app-config";
import { inDesktopShell } from "@/shared/infra/ipc";
import { invokeCommand } from "@/shared/infra/bridge";
import { takeParts } from "@/shared/infra/parted-reading";
import { putService } from "@/shared/services";
import type { AppConfigService } from "@/shared/config/app-config-service";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import { yieldTurn } from "@/shared/store/incremental-json";
import { ensureFolder, readTextFile, removePath, userDataPath, writeTextFile } from "@/shared/store/file-routines";
import { joinPath } from "@/shared/path/paths";
import { BackupService, type BackupSheetStore, type WebDavCredentials, type WebDavPort } from "./backup-service";

export const SNAPSHOT_FOLDER = "qirvo-player-data/backup-snapshots";
export const SNAPSHOTS_KEPT = 10;

declare module "@/shared/services" {
  interface ServiceMap {
    "@infra/backup": BackupService;
  }
  interface PageServiceMap {
    /** "@infra/backup" as it is. */
    backup: BackupService;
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
  read: async (c, path) => {
    inShell();
    const answer = await invokeCommand("backup_webdav_read", { ...c, path });
    if (!answer) return null;
    if (answer.problem === null) return { document: await takeBackupReading(answer), etag: answer.etag ?? null };
    // What the host's parser refuses, the page's judges (and names the fault).
    const got = await webdavCommands.get(c, path);
    return got && { document: JSON.parse(got.content) as unknown, etag: got.etag };
  },
};

/** The host's reading of a backup document. */
interface BackupReading {
  reading: number;
  parts: number;
  /** The host parser's message when it could not read the text. */
  problem: string | null;
  /** Of a download: the document's ETag. */
  etag?: string | null;
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    WebDavStat: { exists: boolean; etag: string | null };
    BackupReading: BackupReading;
  }
}

/** The document of a host reading, its song lists laid together from the parts. */
async function takeBackupReading(answer: BackupReading): Promise<unknown> {
  let document: unknown = null;
  await takeParts(answer.reading, answer.parts, (part, index) => {
    if (index === 0) {
      document = part;
      return;
    }
    const slice = part as { sheet: number; musicList: unknown[] };
    const list = (document as { musicSheets: Array<{ musicList: unknown[] }> }).musicSheets[slice.sheet].musicList;
    for (const song of slice.musicList) list.push(song);
  });
  return document;
}

/** A backup file read and parsed by the host; null when it cannot be read. */
async function readBackupFile(path: string): Promise<{ document: unknown } | null> {
  const answer = await invokeCommand("backup_file_read", { path });
  if (!answer) return null;
  if (answer.problem === null) return { document: await takeBackupReading(answer) };
  // What the host's parser refuses (a number beyond 64 bits, a syntax
  // error), the page's judges (and names the fault).
  const text = await readTextFile(path);
  return text === null ? null : { document: JSON.parse(text) as unknown };
}

/**
 * Writes a snapshot under a time-stamped name (`write` gets its path) and
 * keeps the newest ten.
 */
async function saveSnapshot(write: (path: string) => Promise<void>, now: number): Promise<void> {
  const folder = userDataPath(SNAPSHOT_FOLDER);
  if (!folder) throw new Error("no data folder for the backup snapshot");
  await ensureFolder(folder);
  await write(joinPath(folder, `QirvoPlayerBackup_snapshot_${now}.json`));
  const names = ((await invokeCommand("fs_read_dir", { path: folder }).catch(() => null)) ?? [])
    .filter((n) => /^QirvoPlayerBackup_snapshot_\d+\.json$/.test(n))
    .sort((a, b) => Number(a.replace(/\D/g, "")) - Number(b.replace(/\D/g, "")));
  for (const old of names.slice(0, Math.max(0, names.length - SNAPSHOTS_KEPT))) await removePath(joinPath(folder, old));
}

/** `settingsService`: this window's "@infra/app-config", read at each use. */
export function installBackupBridge(
  store: BackupSheetStore,
  settingsService: () => AppConfigService | undefined,
): void {
  const service = new BackupService({
    store,
    webdav: webdavCommands,
    readDocument: readBackupFile,
    writeFile: writeTextFile,
    readSettings: async () => (await settingsService()?.syncConfig()) ?? copyDefaultAppConfig(),
    onSettingsChange: (listener) => settingsService()?.onConfigUpdate((patch) => listener(patch)) ?? (() => {}),
    loadMeta: () => LocalJsonStorage.get(LOCAL_KEYS.webdavSyncMeta),
    saveMeta: (meta) => LocalJsonStorage.set(LOCAL_KEYS.webdavSyncMeta, meta),
    saveSnapshot: (text) =>
      saveSnapshot(async (path) => {
        if (!(await writeTextFile(path, text))) throw new Error("写入备份快照失败");
      }, Date.now()),
    // The host downloads the document straight into the snapshot: its text
    // never crosses to the page.
    snapshotRemote: (credentials, remotePath) =>
      saveSnapshot(async (path) => {
        inShell();
        await invokeCommand("backup_webdav_read", { ...credentials, path: remotePath, keepAt: path, parse: false });
      }, Date.now()),
    clock: {
      now: Date.now,
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      setInterval: (run, ms) => setInterval(run, ms),
      yieldToPage: yieldTurn,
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
