// Generated from src/commands/command-list.json by web/scripts/gen-command-list.mjs.
// Do not edit: change the list and run `node web/scripts/gen-command-list.mjs`.
import type { CommandRecord } from "./command-records";

export const commandList = {
  global_context_get: { runs: "ui", guard: null, status: "built" },
  app_config_sync: { runs: "ui", guard: null, status: "built" },
  app_config_set: { runs: "serial", guard: null, status: "built" },
  app_config_reset: { runs: "serial", guard: null, status: "built" },
  open_external: { runs: "ui", guard: null, status: "built" },
  open_path: { runs: "ui", guard: null, status: "built" },
  show_item_in_folder: { runs: "ui", guard: null, status: "built" },
  log_entry: { runs: "pool", guard: null, status: "built" },
  get_diagnostic_logs: { runs: "pool", guard: "仅主窗口可以管理诊断日志", status: "built" },
  clear_diagnostic_logs: { runs: "pool", guard: "仅主窗口可以管理诊断日志", status: "built" },
  show_open_dialog: { runs: "task", guard: null, status: "built" },
  show_save_dialog: { runs: "task", guard: null, status: "built" },
  clear_cache: { runs: "ui", guard: null, status: "built" },
  get_cache_size: { runs: "serial", guard: null, status: "built" },
  restart_app: { runs: "ui", guard: null, status: "built" },
  exit_app: { runs: "ui", guard: null, status: "built" },
  minimize_window: { runs: "ui", guard: null, status: "built" },
  toggle_maximize: { runs: "ui", guard: null, status: "built" },
  toggle_visible: { runs: "ui", guard: null, status: "built" },
  show_main_window: { runs: "ui", guard: null, status: "built" },
  forwarder_get_port: { runs: "ui", guard: null, status: "built" },
  forwarder_get_token: { runs: "ui", guard: null, status: "built" },
  desktop_media_update: { runs: "ui", guard: "仅主窗口可以更新系统播放状态", status: "built" },
  http_request: { runs: "task", guard: null, status: "built" },
  cancel_http_request: { runs: "ui", guard: null, status: "built" },
  probe_media_url: { runs: "task", guard: null, status: "built" },
  fs_is_file: { runs: "serial", guard: null, status: "built" },
  fs_is_folder: { runs: "serial", guard: null, status: "built" },
  fs_read_dir: { runs: "serial", guard: null, status: "built" },
  fs_copy_file: { runs: "serial", guard: null, status: "built" },
  fs_read_file: { runs: "serial", guard: null, status: "built" },
  fs_read_head: { runs: "serial", guard: null, status: "built" },
  fs_write_file: { runs: "serial", guard: null, status: "built" },
  fs_create_exclusive: { runs: "serial", guard: null, status: "built" },
  fs_mkdir: { runs: "serial", guard: null, status: "built" },
  fs_stat: { runs: "serial", guard: null, status: "built" },
  fs_remove: { runs: "serial", guard: null, status: "built" },
  fs_rename: { runs: "serial", guard: null, status: "built" },
  local_scan_dir: { runs: "serial", guard: null, status: "built" },
  local_parse_meta: { runs: "pool", guard: null, status: "built" },
  local_export_cover: { runs: "pool", guard: null, status: "built" },
  local_read_lyric: { runs: "pool", guard: null, status: "built" },
  local_trash_files: { runs: "serial", guard: null, status: "built" },
  write_audio_meta: { runs: "pool", guard: null, status: "built" },
  enter_minimode: { runs: "ui", guard: null, status: "built" },
  exit_minimode: { runs: "ui", guard: null, status: "built" },
  toggle_minimode: { runs: "ui", guard: null, status: "built" },
  ignore_mouse_event: { runs: "ui", guard: null, status: "built" },
  sync_lyric_window: { runs: "ui", guard: null, status: "built" },
  download_file: { runs: "pool", guard: null, status: "built" },
  download_cancel: { runs: "ui", guard: null, status: "built" },
  radio_request: { runs: "task", guard: "电台网络命令仅供主窗口使用", status: "built" },
  netease_login_open: { runs: "task", guard: null, status: "built" },
  netease_login_wait: { runs: "ui", guard: null, status: "built" },
  netease_login_close: { runs: "ui", guard: null, status: "built" },
  netease_session: { runs: "pool", guard: null, status: "built" },
  netease_request: { runs: "task", guard: null, status: "built" },
  netease_logout: { runs: "pool", guard: null, status: "built" },
  netease_client_config: { runs: "ui", guard: null, status: "built" },
  webdav_test: { runs: "pool", guard: null, status: "built" },
  webdav_put: { runs: "pool", guard: null, status: "built" },
  webdav_get: { runs: "pool", guard: null, status: "built" },
  webdav_stat: { runs: "pool", guard: null, status: "built" },
  check_app_update: { runs: "task", guard: "仅主窗口可管理应用更新", status: "built" },
  download_app_update: { runs: "pool", guard: "仅主窗口可管理应用更新", status: "built" },
  install_app_update: { runs: "pool", guard: "仅主窗口可管理应用更新", status: "built" },
  sheet_file_overview: { runs: "pool", guard: null, status: "built" },
  sheet_file_rows: { runs: "pool", guard: null, status: "built" },
  sheet_file_part: { runs: "pool", guard: null, status: "built" },
  backup_file_read: { runs: "pool", guard: null, status: "built" },
  backup_webdav_read: { runs: "pool", guard: null, status: "built" },
} as const;

export type CommandName = keyof typeof commandList;

/** Each command's keyed arguments; an optional one may be left out or null. */
export interface CommandArgs {
  global_context_get: Record<string, never>;
  app_config_sync: Record<string, never>;
  app_config_set: { config: unknown };
  app_config_reset: Record<string, never>;
  open_external: { url: string };
  open_path: { path: string };
  show_item_in_folder: { path: string };
  log_entry: { entry: unknown };
  get_diagnostic_logs: Record<string, never>;
  clear_diagnostic_logs: Record<string, never>;
  show_open_dialog: { options?: CommandRecord<"OpenDialogOptions"> | null };
  show_save_dialog: { options?: CommandRecord<"SaveDialogOptions"> | null };
  clear_cache: Record<string, never>;
  get_cache_size: Record<string, never>;
  restart_app: Record<string, never>;
  exit_app: Record<string, never>;
  minimize_window: { skipTaskBar?: boolean | null };
  toggle_maximize: Record<string, never>;
  toggle_visible: Record<string, never>;
  show_main_window: Record<string, never>;
  forwarder_get_port: Record<string, never>;
  forwarder_get_token: Record<string, never>;
  desktop_media_update: { state: CommandRecord<"MediaState"> };
  http_request: { url: string; options: CommandRecord<"HttpOptions">; requestId?: string | null; publicOnly?: boolean | null };
  cancel_http_request: { requestId: string };
  probe_media_url: { url: string; headers?: Record<string, string> | null; timeout?: number | null; publicOnly?: boolean | null };
  fs_is_file: { path: string };
  fs_is_folder: { path: string };
  fs_read_dir: { path: string };
  fs_copy_file: { src: string; dest: string };
  fs_read_file: { path: string; encoding?: string | null };
  fs_read_head: { path: string; length: number };
  fs_write_file: { path: string; content: unknown; isBinary: boolean };
  fs_create_exclusive: { path: string };
  fs_mkdir: { path: string; exclusive?: boolean | null };
  fs_stat: { path: string };
  fs_remove: { path: string };
  fs_rename: { src: string; dest: string };
  local_scan_dir: { folderPath: string; excludedPaths?: readonly string[] | null; extensions?: readonly string[] | null };
  local_parse_meta: { filePath: string };
  local_export_cover: { filePath: string };
  local_read_lyric: { filePath: string };
  local_trash_files: { filePaths: readonly string[] };
  write_audio_meta: { filePath: string; coverUrl?: string | null; lyrics?: string | null };
  enter_minimode: Record<string, never>;
  exit_minimode: Record<string, never>;
  toggle_minimode: Record<string, never>;
  ignore_mouse_event: { ignore: boolean };
  sync_lyric_window: { enabled: boolean; alwaysOnTop: boolean; locked: boolean };
  download_file: { taskId: string; url: string; path: string; headers?: Record<string, string> | null; resume?: boolean | null; publicOnly?: boolean | null };
  download_cancel: { taskId: string };
  radio_request: { url: string; timeoutMs: number };
  netease_login_open: Record<string, never>;
  netease_login_wait: Record<string, never>;
  netease_login_close: Record<string, never>;
  netease_session: Record<string, never>;
  netease_request: { method: CommandRecord<"NeteaseMethod">; path: string; body?: string | null };
  netease_logout: Record<string, never>;
  netease_client_config: Record<string, never>;
  webdav_test: { url: string; username: string; password: string };
  webdav_put: { url: string; username: string; password: string; path: string; content: string; ifMatch?: string | null; ifNoneMatch?: string | null };
  webdav_get: { url: string; username: string; password: string; path: string; withEtag?: boolean | null };
  webdav_stat: { url: string; username: string; password: string; path: string };
  check_app_update: Record<string, never>;
  download_app_update: { version: string };
  install_app_update: { version: string };
  sheet_file_overview: Record<string, never>;
  sheet_file_rows: { sheetId: string; limit: number };
  sheet_file_part: { reading: number; index: number };
  backup_file_read: { path: string };
  backup_webdav_read: { url: string; username: string; password: string; path: string; keepAt?: string | null; parse?: boolean | null };
}

/** What each command's promise resolves to. */
export interface CommandAnswers {
  global_context_get: CommandRecord<"GlobalContext">;
  app_config_sync: CommandRecord<"AppConfig"> | null;
  app_config_set: null;
  app_config_reset: null;
  open_external: null;
  open_path: null;
  show_item_in_folder: boolean;
  log_entry: null;
  get_diagnostic_logs: CommandRecord<"DiagnosticLogs">;
  clear_diagnostic_logs: null;
  show_open_dialog: string[] | null;
  show_save_dialog: string | null;
  clear_cache: null;
  get_cache_size: number;
  restart_app: null;
  exit_app: null;
  minimize_window: null;
  toggle_maximize: null;
  toggle_visible: null;
  show_main_window: null;
  forwarder_get_port: number | null;
  forwarder_get_token: string;
  desktop_media_update: null;
  http_request: CommandRecord<"HttpResponse">;
  cancel_http_request: null;
  probe_media_url: CommandRecord<"ProbeResult">;
  fs_is_file: boolean;
  fs_is_folder: boolean;
  fs_read_dir: string[];
  fs_copy_file: null;
  fs_read_file: string | Uint8Array;
  fs_read_head: Uint8Array;
  fs_write_file: null;
  fs_create_exclusive: boolean;
  fs_mkdir: null;
  fs_stat: CommandRecord<"FileStat"> | null;
  fs_remove: null;
  fs_rename: null;
  local_scan_dir: CommandRecord<"ScannedFile">[];
  local_parse_meta: CommandRecord<"AudioFileMeta">;
  local_export_cover: string | null;
  local_read_lyric: string | null;
  local_trash_files: CommandRecord<"TrashedFile">[];
  write_audio_meta: null;
  enter_minimode: null;
  exit_minimode: null;
  toggle_minimode: null;
  ignore_mouse_event: null;
  sync_lyric_window: null;
  download_file: CommandRecord<"DownloadFileResult">;
  download_cancel: null;
  radio_request: CommandRecord<"HttpResponse">;
  netease_login_open: null;
  netease_login_wait: boolean;
  netease_login_close: null;
  netease_session: CommandRecord<"NeteaseSession">;
  netease_request: CommandRecord<"NeteaseResponse">;
  netease_logout: null;
  netease_client_config: CommandRecord<"NeteaseClientConfig"> | null;
  webdav_test: boolean;
  webdav_put: boolean;
  webdav_get: string | null;
  webdav_stat: CommandRecord<"WebDavStat">;
  check_app_update: CommandRecord<"UpdateCheckResult">;
  download_app_update: null;
  install_app_update: null;
  sheet_file_overview: CommandRecord<"SheetFileOverview"> | null;
  sheet_file_rows: CommandRecord<"SheetFileRows"> | null;
  sheet_file_part: unknown;
  backup_file_read: CommandRecord<"BackupReading"> | null;
  backup_webdav_read: CommandRecord<"BackupReading"> | null;
}
