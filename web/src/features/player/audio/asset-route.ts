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
// player (GStreamer) does not read custom schemes, and making the scheme local
// breaks `blob:` media. There the engine fetches the file through the asset
// protocol, which `fetch` can read, into memory and plays it from a `blob:`
// address that lives only as long as the source. That needs no native part,
// seeks freely once loaded, and is bounded by MAX_IN_MEMORY_MEDIA_BYTES: a
// larger file fails with a clear error instead of exhausting the page.
//
// When the forwarder learns to serve local files behind its token (a
// token-guarded loopback path with Range support), the "memory" route here
// gives way to it and the size bound goes away; nothing stored changes.

export type AssetRoute = "direct" | "memory";

export function isAssetUrl(url: string, assetBase: string): boolean {
  if (!assetBase) return false;
  const base = assetBase.endsWith("/") ? assetBase : `${assetBase}/`;
  return url.startsWith(base);
}

/** How an asset address reaches the element on this host. */
export function assetRouteFor(assetBase: string): AssetRoute {
  return /^https?:\/\//i.test(assetBase) ? "direct" : "memory";
}
