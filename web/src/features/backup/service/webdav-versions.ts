// Which WebDAV server and which version of its document: the credentials the
// settings give, the server's key in the sync meta, and ETags compared weak
// or strong.
import { settingOf, type AppConfig } from "@/shared/config/default-app-config";
import { WEBDAV_BACKUP_PATH } from "@/shared/music/records";
import { syncHash } from "../model/backup-document";
import type { WebDavCredentials, WebDavPort, WebDavSyncMeta } from "./backup-types";

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export function credentialsOf(config: AppConfig): WebDavCredentials | null {
  const url = trimmed(settingOf(config, "backup.webdav.url"));
  const username = trimmed(settingOf(config, "backup.webdav.username"));
  const stored: unknown = settingOf(config, "backup.webdav.password");
  const password = typeof stored === "string" ? stored : "";
  return url && username && password ? { url, username, password } : null;
}

export function serverKey(credentials: WebDavCredentials): string {
  return syncHash(`${credentials.url.replace(/\/+$/, "")}\u0000${credentials.username}`);
}

export function readMeta(value: unknown): WebDavSyncMeta | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const meta = value as WebDavSyncMeta;
  return typeof meta.serverKey === "string" && typeof meta.lastSyncHash === "string" ? meta : null;
}

export const strongEtag = (etag: string | null | undefined): etag is string => !!etag && !etag.startsWith("W/");

/**
 * Whether two ETags name the same version of the document, weak or strong:
 * Apache marks a file's ETag weak for about a second after a write and then
 * gives the same tag strong, which is not a change.
 */
export const sameVersion = (a: string | null | undefined, b: string | null | undefined): boolean =>
  !!a && !!b && a.replace(/^W\//, "") === b.replace(/^W\//, "");

/** The document's ETag now; null when the server gives none or cannot be asked. */
export async function etagNow(webdav: WebDavPort, credentials: WebDavCredentials): Promise<string | null> {
  try {
    return (await webdav.stat(credentials, WEBDAV_BACKUP_PATH)).etag;
  } catch {
    return null;
  }
}
