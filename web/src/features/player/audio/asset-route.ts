// How local files and downloads reach the audio element.
//
// The program stores local songs by path (`localPath`, download records) and
// hands the player an address of the shell's asset protocol, made from the
// path at play time (`pathToAssetUrl`). Those addresses never change between
// runs: no port, no token, no `blob:` is ever stored.
//
// Where the asset protocol is plain http (the Windows host serves it under
// http://asset.localhost) the element plays the address directly. Where it is
// a custom scheme (asset://localhost on Linux) it cannot: WebKitGTK's media
// player (GStreamer) does not read custom schemes. There the path is played
// through the host's loopback forwarder (`file=<path>` behind the launch's
// token), which serves the file with byte ranges, so the element sees the
// song's real length, seeks anywhere and resumes after a pause.
//
// Only while the forwarder's port and token are not known yet (the first
// moments after start) is the file fetched into memory and played from a
// `blob:` address instead, bounded by MAX_IN_MEMORY_MEDIA_BYTES. GStreamer
// reads such a blob as a growing stream (a wrong duration, no seeking ahead),
// so this is a fallback, never the usual route.

export type AssetRoute = "direct" | "host";

export function isAssetUrl(url: string, assetBase: string): boolean {
  if (!assetBase) return false;
  const base = assetBase.endsWith("/") ? assetBase : `${assetBase}/`;
  return url.startsWith(base);
}

/** How an asset address reaches the element on this host. */
export function assetRouteFor(assetBase: string): AssetRoute {
  return /^https?:\/\//i.test(assetBase) ? "direct" : "host";
}

/**
 * The absolute path an asset address names (the reverse of `pathToAssetUrl`
 * on a custom-scheme host), or null when it names none.
 */
export function assetUrlToPath(url: string, assetBase: string): string | null {
  if (!isAssetUrl(url, assetBase)) return null;
  const encoded = url.slice(assetBase.replace(/\/$/, "").length + 1).split(/[?#]/, 1)[0];
  let path: string;
  try {
    path = decodeURIComponent(encoded);
  } catch {
    return null;
  }
  return path.startsWith("/") && !path.includes("\0") ? path : null;
}
