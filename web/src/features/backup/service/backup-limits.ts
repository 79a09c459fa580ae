// The backup service's timings, limits and failure texts.
import { MAX_SHEET_SIZE } from "@/shared/music/records";

export const AUTO_SYNC_DELAY_MS = 3_000;
export const FOLLOW_UP_DELAY_MS = 800;
export const SYNC_INTERVAL_MS = 300_000;
export const MAX_STALE_RETRIES = 5;
/** How long an upload waits for the document's weak ETag to turn strong: 20 × 500 ms. */
export const WEAK_ETAG_WAIT_MS = 500;
export const WEAK_ETAG_TRIES = 20;
export const SONGS_LAID_PER_TURN = 50_000;
export const SONGS_PARSED_PER_TURN = 5_000;

export const ERR_INCOMPLETE = "webdav_data_not_complete";
export const ERR_NO_BACKUP = "webdav_backup_file_not_exist";
export const ERR_CONNECT = "WebDAV 连接失败";
export const ERR_WRITE_FILE = "写入备份文件失败";
export const ERR_READ_FILE = "读取备份文件失败";
export const ERR_CONFLICT = "远程歌单在同步期间被另一台设备修改，本次未写入";
export const ERR_WEAK_ETAG = "远程歌单的版本无法确认（服务器只给出弱 ETag），本次未写入";
export const sheetLimitMessage = `歌单歌曲数量已达上限（${MAX_SHEET_SIZE}）`;

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
