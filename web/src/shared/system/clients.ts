// Page-level clients over the system and file services. Each is handed its
// service object by the window's composition, after the bootstrap.
import { pathToAssetUrl } from "../path/paths";
import { requirePageService } from "../services";
import type { FsUtilService } from "./fs-util-service";
import type { SystemUtilService } from "./system-util-service";

export class SystemUtilClient {
  constructor(private readonly service: SystemUtilService | undefined) {}

  private get s(): SystemUtilService {
    if (!this.service) throw new Error("@infra/system-util is not installed");
    return this.service;
  }

  getCacheSize = () => this.s.app.getCacheSize();
  checkUpdate = () => this.s.app.checkUpdate();
  downloadUpdate: SystemUtilService["app"]["downloadUpdate"] = (version, onProgress) =>
    this.s.app.downloadUpdate(version, onProgress);
  installUpdate = (version: string) => this.s.app.installUpdate(version);
  exitApp = (): void => this.s.app.exitApp();
  restartApp = (): void => this.s.app.restartApp();
  clearCache = (): void => this.s.app.clearCache();

  minimizeWindow = (skipTaskBar?: boolean): void => this.s.window.minimizeWindow(skipTaskBar);
  showMainWindow = (): void => this.s.window.showMainWindow();
  toggleMaximize = (): void => this.s.window.toggleMaximize();
  /** The main window's close button: exit, or hide to the tray (`normal.closeBehavior`). */
  closeMainWindow = (closeBehavior: unknown): void =>
    closeBehavior === "exit_app" ? this.exitApp() : this.minimizeWindow(true);
  toggleVisible = (): void => this.s.window.toggleVisible();
  ignoreMouseEvent = (ignore: boolean): void => this.s.window.ignoreMouseEvent(ignore);
  enterMinimode = (): void => this.s.window.enterMinimode();
  exitMinimode = (): void => this.s.window.exitMinimode();
  toggleMinimode = (): void => this.s.window.toggleMinimode();
  syncLyricWindow = (enabled: boolean, alwaysOnTop: boolean, locked: boolean): void =>
    this.s.window.syncLyricWindow({ enabled, alwaysOnTop, locked });

  showItemInFolder = (path: string) => this.s.shell.showItemInFolder(path);
  openExternal = (url: string): void => this.s.shell.openExternal(url);
  openPath = (path: string): void => this.s.shell.openPath(path);

  showOpenDialog: SystemUtilService["dialog"]["showOpenDialog"] = (options) => this.s.dialog.showOpenDialog(options);
  showSaveDialog: SystemUtilService["dialog"]["showSaveDialog"] = (options) => this.s.dialog.showSaveDialog(options);
}

export class FsUtilClient {
  constructor(private readonly service: FsUtilService | undefined) {}

  private get s(): FsUtilService {
    if (!this.service) throw new Error("@infra/fs-util is not installed");
    return this.service;
  }

  writeFile: FsUtilService["writeFile"] = (path, data, options) => this.s.writeFile(path, data, options);
  readFile: FsUtilService["readFile"] = (path, encoding) => this.s.readFile(path, encoding);
  isFile = (path: string) => this.s.isFile(path);
  isFolder = (path: string) => this.s.isFolder(path);
  rimraf = (path: string) => this.s.rimraf(path);
  addFileScheme = (text: string) => this.s.addFileScheme(text);
  fileUrlToPath = (url: string) => this.s.fileUrlToPath(url);
  normalizePath = (path: string) => this.s.normalizePath(path);
  get pathSep(): string {
    return this.s.pathSep;
  }
  pathToAssetUrl = (path: string) => pathToAssetUrl(path);
}

/** The page's `SystemUtilClient`. */
export const systemUtilClient = (): SystemUtilClient => requirePageService("system-util");
/** The page's `FsUtilClient`. */
export const fsUtilClient = (): FsUtilClient => requirePageService("fs-util");
