// The radio's fixed internet addresses, in one place: the world directory's
// API servers and the stream servers of the curated domestic stations. The
// music service's origin, which serves the domestic channel catalogue, is the
// account's configuration and is handed to the domestic directory by the
// window's composition.

/** Every API server of the world directory is one label followed by this. */
export const RADIO_BROWSER_API_SUFFIX = ".api.radio-browser.info";

/** The two API servers tried when no better one is known; the first is the default. */
export const RADIO_BROWSER_SERVERS = ["https://de1.api.radio-browser.info", "https://fi1.api.radio-browser.info"];

/** The alias that points to all API servers, used only to discover them. */
export const RADIO_BROWSER_ALIAS = "https://all.api.radio-browser.info";

/** The national broadcaster's satellite stream host (HLS). */
export const CNR_STREAM_HOST = "ngcdn001.cnr.cn";

/** The international broadcaster's stream host (HLS). */
export const CRI_STREAM_HOST = "sk.cri.cn";

/** Qingting FM's stream hosts: one HLS host and two MP3 hosts, the first being the default. */
export const QINGTING_HLS_HOST = "ls.qingting.fm";
export const QINGTING_MP3_HOSTS = ["lhttp.qingting.fm", "lhttp.qtfm.cn"] as const;

/** The registrable domains Qingting FM streams from. */
export const QINGTING_STREAM_DOMAINS = ["qingting.fm", "qtfm.cn"];

/**
 * An https URL without port, user information or fragment on a Qingting
 * stream domain (the domain itself or a name under it).
 */
export function isQingtingUrl(value: unknown): boolean {
  if (typeof value !== "string") return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.port !== "" || url.username !== "" || url.password !== "") return false;
  if (url.hash !== "" || value.includes("#")) return false;
  const host = url.hostname.toLowerCase();
  return QINGTING_STREAM_DOMAINS.some((domain) => host === domain || host.endsWith(`.${domain}`));
}
