// "@infra/system-util": application, window, shell and dialog commands.
import { invokeCommand, listenEvent, type CommandName } from "../infra/bridge";
import type { CommandRecord } from "../infra/command-records";
import { inDesktopShell } from "../infra/ipc";
import { flushPendingSaves } from "../store/pending-saves";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  properties?: Array<"openFile" | "openDirectory" | "multiSelections">;
  [field: string]: unknown;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  [field: string]: unknown;
}

export interface OpenDialogResult {
  canceled: boolean;
  filePaths: string[];
}

export interface SaveDialogResult {
  canceled: boolean;
  filePath?: string;
}

// The update records are the app-update feature's (declared into CommandRecords there).
type UpdateCheckResult = CommandRecord<"UpdateCheckResult">;
type UpdateProgress = CommandRecord<"UpdateProgress">;

export interface LyricWindowSyncState {
  enabled: boolean;
  alwaysOnTop: boolean;
  locked: boolean;
  [field: string]: unknown;
}

export interface SystemUtilService {
  app: {
    exitApp(): void;
    restartApp(): void;
    getCacheSize(): Promise<number>;
    clearCache(): void;
    checkUpdate(): Promise<UpdateCheckResult>;
    downloadUpdate(version: string, onProgress: (progress: UpdateProgress) => void): Promise<void>;
    installUpdate(version: string): Promise<void>;
  };
  window: {
    minimizeWindow(skipTaskBar?: boolean): void;
    showMainWindow(): void;
    toggleMaximize(): void;
    toggleVisible(): void;
    ignoreMouseEvent(ignore: boolean): void;
    enterMinimode(): void;
    exitMinimode(): void;
    toggleMinimode(): void;
    syncLyricWindow(state: LyricWindowSyncState): void;
  };
  shell: {
    openExternal(url: string): void;
    openPath(path: string): void;
    showItemInFolder(path: string): Promise<boolean | null>;
  };
  dialog: {
    showOpenDialog(options?: OpenDialogOptions): Promise<OpenDialogResult>;
    showSaveDialog(options?: SaveDialogOptions): Promise<SaveDialogResult>;
  };
}

const DESKTOP_ONLY_UPDATE = "应用内更新仅在桌面应用中可用";

/** Sends a command nobody waits for; a rejection goes to the console. */
function fire(cmd: CommandName, args?: Record<string, unknown>): void {
  invokeCommand(cmd, args).catch((error: unknown) => console.error(error));
}

/** JSON leaves a key with an undefined value out, as the host expects. */
function defined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export function createSystemUtilService(): SystemUtilService {
  return {
    app: {
      // The host has every page write what its stores hold before it ends.
      exitApp() {
        fire("exit_app");
      },
      restartApp() {
        fire("restart_app");
      },
      async getCacheSize() {
        try {
          const size = await invokeCommand("get_cache_size");
          return typeof size === "number" ? size : 0;
        } catch {
          return 0;
        }
      },
      clearCache() {
        fire("clear_cache");
      },
      async checkUpdate() {
        const result = await invokeCommand("check_app_update");
        if (result === null || result === undefined) throw new Error(DESKTOP_ONLY_UPDATE);
        return result as UpdateCheckResult;
      },
      async downloadUpdate(version, onProgress) {
        if (!inDesktopShell()) throw new Error(DESKTOP_ONLY_UPDATE);
        let active = true;
        const unlisten = await listenEvent("app-update-progress", (payload) => {
          const progress = payload as { version?: unknown } | null;
          if (active && progress && progress.version === version) onProgress(progress as UpdateProgress);
        });
        try {
          await invokeCommand("download_app_update", { version });
        } finally {
          active = false;
          void unlisten();
        }
      },
      async installUpdate(version) {
        if (!inDesktopShell()) throw new Error(DESKTOP_ONLY_UPDATE);
        await flushPendingSaves(3000);
        await invokeCommand("install_app_update", { version });
      },
    },
    window: {
      minimizeWindow(skipTaskBar) {
        fire("minimize_window", defined({ skipTaskBar }));
      },
      showMainWindow: () => fire("show_main_window"),
      toggleMaximize: () => fire("toggle_maximize"),
      toggleVisible: () => fire("toggle_visible"),
      ignoreMouseEvent(ignore) {
        fire("ignore_mouse_event", defined({ ignore }));
      },
      enterMinimode: () => fire("enter_minimode"),
      exitMinimode: () => fire("exit_minimode"),
      toggleMinimode: () => fire("toggle_minimode"),
      syncLyricWindow(state) {
        fire(
          "sync_lyric_window",
          defined({ enabled: state.enabled, alwaysOnTop: state.alwaysOnTop, locked: state.locked }),
        );
      },
    },
    shell: {
      openExternal: (url) => fire("open_external", { url }),
      openPath: (path) => fire("open_path", { path }),
      async showItemInFolder(path) {
        try {
          return await invokeCommand("show_item_in_folder", { path });
        } catch {
          return false;
        }
      },
    },
    dialog: {
      async showOpenDialog(options) {
        try {
          const answer = await invokeCommand("show_open_dialog", defined({ options }));
          if (answer === null || answer === undefined) return { canceled: true, filePaths: [] };
          return { canceled: false, filePaths: Array.isArray(answer) ? (answer as string[]) : [answer as string] };
        } catch {
          return { canceled: true, filePaths: [] };
        }
      },
      async showSaveDialog(options) {
        try {
          const answer = await invokeCommand("show_save_dialog", defined({ options }));
          if (typeof answer === "string") return { canceled: false, filePath: answer };
          return { canceled: true };
        } catch {
          return { canceled: true };
        }
      },
    },
  };
}
