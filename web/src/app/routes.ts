// The main window's routes: the first path segments, the path builders and the
// start page.
import { FAVORITE_SHEET_ID } from "@/shared/music/records";

export enum AppRoute {
  Toplist = "toplist",
  ToplistDetail = "toplist-detail",
  RecommendSheets = "recommend-sheets",
  NeteaseRecommend = "netease-recommend",
  Radio = "radio",
  Search = "search",
  MusicSheet = "musicsheet",
  LocalSheet = "local-sheet",
  Album = "album",
  Artist = "artist",
  LocalMusic = "local-music",
  Download = "download",
  RecentlyPlayed = "recently-played",
  PluginManager = "plugin-manager",
  Setting = "setting",
  Theme = "theme",
}

const enc = encodeURIComponent;

export const searchPath = (query: string) => `/${AppRoute.Search}/${enc(query)}`;
export const localSheetPath = (id: string) => `/${AppRoute.LocalSheet}/${enc(id)}`;
export const musicSheetPath = (platform: string, id: string) => `/${AppRoute.MusicSheet}/${enc(platform)}/${enc(id)}`;
export const albumPath = (platform: string, id: string) => `/${AppRoute.Album}/${enc(platform)}/${enc(id)}`;
export const artistPath = (platform: string, id: string) => `/${AppRoute.Artist}/${enc(platform)}/${enc(id)}`;
export const toplistDetailPath = (platform: string) => `/${AppRoute.ToplistDetail}/${enc(platform)}`;

/** The choices of `customize.startupPage`, in order, with their label keys. */
export const STARTUP_PAGES = [
  { value: "favorite", labelKey: "media.default_favorite_sheet_name" },
  { value: AppRoute.LocalMusic, labelKey: "local_music.title" },
  { value: AppRoute.RecentlyPlayed, labelKey: "history.title" },
  { value: AppRoute.Toplist, labelKey: "toplist.title" },
  { value: AppRoute.RecommendSheets, labelKey: "playlist.recommend" },
  { value: AppRoute.NeteaseRecommend, labelKey: "netease.nav_title" },
  { value: AppRoute.Radio, labelKey: "radio.title" },
] as const;

export type StartupPage = (typeof STARTUP_PAGES)[number]["value"];

/** A stored value outside the list counts as the favourites sheet. */
export function normalizeStartupPage(value: unknown): StartupPage {
  return STARTUP_PAGES.find((page) => page.value === value)?.value ?? "favorite";
}

export function startupPath(page: unknown): string {
  const normalized = normalizeStartupPage(page);
  return normalized === "favorite" ? localSheetPath(FAVORITE_SHEET_ID) : `/${normalized}`;
}

/** The first segment of a router path ("" for "/"). */
export function firstSegment(pathname: string): string {
  return pathname.replace(/^\/+/, "").split("/")[0] ?? "";
}
