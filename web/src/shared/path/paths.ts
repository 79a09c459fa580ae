// Path routines. The mode (Windows or POSIX) is chosen at each call from the
// page's global context, so one code path serves every host.
import { globalContext } from "../infra/bridge";
import { shellIpc } from "../infra/ipc";

export function isWindows(): boolean {
  const platform = globalContext().platform;
  if (typeof platform === "string" && platform !== "") return platform === "win32" || platform === "windows";
  return typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent ?? "");
}

export function joinPath(base: string | null | undefined, name: string): string {
  if (!base) return name;
  if (isWindows()) return base.replace(/[\\/]+$/, "") + "\\" + name;
  return base.replace(/\/+$/, "") + "/" + name;
}

export function isAbsolutePath(path: string): boolean {
  if (isWindows()) return /^[a-z]:[\\/]/i.test(path) || /^[\\/]{2}[^\\/]/.test(path);
  return path.startsWith("/");
}

export function splitPath(path: string): { dir: string; base: string } {
  const win = isWindows();
  const cut = Math.max(path.lastIndexOf("/"), win ? path.lastIndexOf("\\") : -1);
  if (cut < 0) return { dir: "", base: path };
  return { dir: path.slice(0, cut + 1), base: path.slice(cut + 1) };
}

export function dirname(path: string): string {
  const { dir } = splitPath(path);
  if (dir === "") return "";
  if (dir === "/") return dir;
  if (isWindows() && /^[a-z]:[\\/]$/i.test(dir)) return dir;
  return dir.slice(0, -1);
}

export function basename(path: string): string {
  return splitPath(path).base;
}

export function fileStem(path: string): string {
  const base = basename(path);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(0, dot) : base;
}

export function extname(path: string): string {
  const base = basename(path);
  const dot = base.lastIndexOf(".");
  return dot >= 0 ? base.slice(dot).toLowerCase() : "";
}

export function pathCompareKey(path: string): string {
  if (isWindows()) return path.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
  const trimmed = path.replace(/\/+$/, "");
  if (trimmed === "") return path.startsWith("/") ? "/" : "";
  return trimmed;
}

export function pathToFileUrl(path: string): string {
  const win = isWindows();
  const p = win ? path.replace(/\\/g, "/") : path;
  const encoded = p.split("/").map(encodeURIComponent).join("/");
  if (win && /^[a-z]:/i.test(p)) return "file:///" + p[0] + ":" + encoded.slice(p[0].length + 3);
  if (win && p.startsWith("//")) {
    if (/^\/\/localhost\//i.test(p)) return "file://" + encoded;
    return "file:" + encoded;
  }
  return "file://" + (encoded.startsWith("/") ? encoded : "/" + encoded);
}

export function fileUrlToPath(url: string): string {
  if (!url.startsWith("file://")) return url;
  const rest = url.slice("file://".length);
  const slash = rest.indexOf("/");
  if (slash < 0) throw new TypeError("Invalid file URL");
  const host = rest.slice(0, slash);
  const path = decodeURIComponent(rest.slice(slash));
  const local = host === "" || host.toLowerCase() === "localhost";
  if (isWindows()) {
    const winPath = local ? path.replace(/^\/(?=[a-z]:)/i, "") : "//" + host + path;
    return winPath.replace(/\//g, "\\");
  }
  if (!local) throw new TypeError("Non-local file URL");
  return path;
}

/**
 * Where the shell's asset protocol serves local files: the fixed scheme on
 * Linux and macOS hosts, a host name under http on Windows.
 */
export function assetProtocolBase(): string {
  return isWindows() ? "http://asset.localhost" : "asset://localhost";
}

type AssetConverter = (path: string, protocol?: string) => string;

export function pathToAssetUrl(path: string): string {
  const ipc = shellIpc() as (ReturnType<typeof shellIpc> & { convertFileSrc?: AssetConverter }) | undefined;
  if (ipc && typeof ipc.convertFileSrc === "function") {
    try {
      return ipc.convertFileSrc(path, "asset");
    } catch {
      // fall through to the address built here
    }
  }
  return assetProtocolBase() + "/" + encodeURIComponent(path);
}
