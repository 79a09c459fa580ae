// The method adapters: each plugin method's argument preparation, result
// shaping and neutral default, so the rest of the program sees one result
// form whatever a plugin returns. Items a script returns are cleaned here:
// they carry the delegate's platform and a text id, lose their private "$"
// fields and `localPath`, and keep addresses only when they are http(s).
import type { MusicItem, Quality } from "@/shared/music/records";

export interface AdapterContext {
  platform: string;
  /** True for a built-in plugin (decided from the entry, not from the name). */
  builtin: boolean;
}

export interface MethodAdapter {
  beforeCall?(args: unknown[]): unknown[];
  afterCall(result: unknown, args: unknown[], ctx: AdapterContext): unknown;
  /** The answer when the plugin lacks the method; absent means the call fails. */
  fallback?(args: unknown[], ctx: AdapterContext): unknown;
}

type Obj = Record<string, unknown>;

function isObject(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A shallow copy without the private "$" fields. */
export function copyWithoutPrivate<T>(item: T): T {
  if (!isObject(item)) return item;
  const copy: Obj = {};
  for (const [key, value] of Object.entries(item)) if (!key.startsWith("$")) copy[key] = value;
  return copy as T;
}

function isHttpUrl(value: unknown): boolean {
  return typeof value === "string" && /^https?:\/\//i.test(value);
}

/** A literal loopback, private, link-local or unspecified address, or "localhost". */
function isLocalHost(hostname: string): boolean {
  const h = hostname.toLowerCase().replace(/^\[|\]$/g, "");
  if (h === "localhost" || h.endsWith(".localhost")) return true;
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(h.replace(/^::ffff:/, ""));
  if (v4) {
    const [a, b] = [Number(v4[1]), Number(v4[2])];
    return (
      a === 0 ||
      a === 10 ||
      a === 127 ||
      (a === 100 && b >= 64 && b <= 127) ||
      (a === 169 && b === 254) ||
      (a === 172 && b >= 16 && b <= 31) ||
      (a === 192 && b === 168)
    );
  }
  if (!h.includes(":")) return false;
  return h === "::" || h === "::1" || /^f[cd]/.test(h) || /^fe[89ab]/.test(h) || h.startsWith("::ffff:");
}

/** A picture address a page may load: http(s), not aimed at this machine or its network by a literal address. */
export function isPublicPicture(value: unknown): value is string {
  if (!isHttpUrl(value)) return false;
  try {
    return !isLocalHost(new URL(value as string).hostname);
  } catch {
    return false;
  }
}

const CARD_TEXTS = ["title", "name", "description", "artist", "date"] as const;
const CARD_NUMBERS = ["worksNum", "playCount", "fans", "createAt"] as const;
const CARD_PICTURES = ["artwork", "avatar", "coverImg"] as const;

/** A card (sheet, chart, album, artist) as a plugin returned it: texts are texts, numbers finite, pictures public http(s). */
export function normalizeCard(value: unknown, ctx: AdapterContext): Obj | null {
  if (!isObject(value)) return null;
  const card = copyWithoutPrivate(value) as Obj;
  card.platform = ctx.platform;
  card.id =
    typeof card.id === "string" || (typeof card.id === "number" && Number.isFinite(card.id)) ? String(card.id) : "";
  return cleanCardFields(card);
}

/** Drops a card's shown fields of the wrong kind (in place). */
function cleanCardFields(card: Obj): Obj {
  for (const key of CARD_TEXTS) if (card[key] !== undefined && typeof card[key] !== "string") delete card[key];
  for (const key of CARD_NUMBERS)
    if (card[key] !== undefined && !(typeof card[key] === "number" && Number.isFinite(card[key]))) delete card[key];
  for (const key of CARD_PICTURES) if (card[key] !== undefined && !isPublicPicture(card[key])) delete card[key];
  return card;
}

/** The header item of a detail answer, its shown fields cleaned. */
const headerOf = (value: unknown): Obj => (isObject(value) ? cleanCardFields(copyWithoutPrivate(value) as Obj) : {});

const cardList = (value: unknown, ctx: AdapterContext): Obj[] =>
  Array.isArray(value) ? value.map((v) => normalizeCard(v, ctx)).filter((v): v is Obj => v !== null) : [];

function tagOf(value: unknown): Obj | null {
  if (!isObject(value)) return null;
  const id = typeof value.id === "string" || typeof value.id === "number" ? String(value.id) : "";
  const title = typeof value.title === "string" ? value.title : "";
  return {
    ...copyWithoutPrivate(value),
    id,
    title,
    platform: typeof value.platform === "string" ? value.platform : "",
  };
}

const tagListOf = (value: unknown): Obj[] =>
  Array.isArray(value) ? value.map(tagOf).filter((t): t is Obj => t !== null) : [];

/** Groups of a chart or tag list: a text title and the entries shaped. */
function groupsOf(value: unknown, entries: (value: unknown) => Obj[]): Array<{ title: string; data: Obj[] }> {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isObject)
    .map((g) => ({ ...g, title: typeof g.title === "string" ? g.title : "", data: entries(g.data) }));
}

/** One song as a plugin returned it, normalised for the rest of the program; null for an empty entry. */
export function normalizeItem(value: unknown, ctx: AdapterContext): MusicItem | null {
  if (!isObject(value)) return null;
  const item = copyWithoutPrivate(value) as Obj;
  item.platform = ctx.platform;
  item.id = item.id === undefined || item.id === null ? "" : String(item.id);
  if (!ctx.builtin) {
    delete item.localPath;
    if (item.artwork !== undefined && item.artwork !== null && !isPublicPicture(item.artwork)) delete item.artwork;
    if (item.url !== undefined && !isHttpUrl(item.url)) delete item.url;
    if (isObject(item.qualities)) {
      const qualities: Obj = {};
      for (const [quality, entry] of Object.entries(item.qualities)) {
        if (isObject(entry) && isHttpUrl(entry.url)) qualities[quality] = entry;
      }
      item.qualities = qualities;
    } else if (item.qualities !== undefined) delete item.qualities;
  }
  return item as MusicItem;
}

export function normalizeList(value: unknown, ctx: AdapterContext): MusicItem[] {
  if (!Array.isArray(value)) return [];
  return value.map((entry) => normalizeItem(entry, ctx)).filter((entry): entry is MusicItem => entry !== null);
}

const copyFirst = (args: unknown[]) => [copyWithoutPrivate(args[0]), ...args.slice(1)];

/** A paged answer; its entries are songs, or cards when `cards` says so. */
function searchLike(result: unknown, ctx: AdapterContext, cards = false): { isEnd: boolean; data: unknown[] } {
  if (!isObject(result)) return { isEnd: true, data: [] };
  return {
    ...result,
    isEnd: result.isEnd === undefined ? true : Boolean(result.isEnd),
    data: cards ? cardList(result.data, ctx) : normalizeList(result.data, ctx),
  };
}

const CARD_SEARCH_TYPES: ReadonlySet<unknown> = new Set(["album", "artist", "sheet"]);

const EMPTY_PAGE = () => ({ isEnd: true, data: [] });

function qualityUrl(item: unknown, quality: unknown): string | undefined {
  if (!isObject(item) || !isObject(item.qualities) || typeof quality !== "string") return undefined;
  const entry = item.qualities[quality];
  return isObject(entry) && typeof entry.url === "string" && entry.url !== "" ? entry.url : undefined;
}

function albumOrSheet(key: "albumItem" | "sheetItem", setAlbum: boolean) {
  return (result: unknown, args: unknown[], ctx: AdapterContext) => {
    if (!isObject(result)) throw new Error("[PluginManager] Empty answer");
    const base = (isObject(args[0]) ? args[0] : {}) as Obj;
    const page = typeof args[1] === "number" ? args[1] : 1;
    let musicList = normalizeList(result.musicList, ctx);
    if (setAlbum)
      musicList = musicList.map((item) => ({
        ...item,
        album: typeof base.title === "string" ? base.title : item.album,
      }));
    const shaped: Obj = { isEnd: result.isEnd !== false, musicList };
    if (page <= 1) shaped[key] = { ...base, ...headerOf(result[key]) };
    else if (isObject(result[key])) shaped[key] = headerOf(result[key]);
    return shaped;
  };
}

export const methodAdapters: Readonly<Record<string, MethodAdapter>> = {
  search: { afterCall: (r, a, ctx) => searchLike(r, ctx, CARD_SEARCH_TYPES.has(a[2])), fallback: EMPTY_PAGE },
  getMediaSource: {
    beforeCall: copyFirst,
    afterCall(result, args) {
      const r = isObject(result) ? result : typeof result === "string" ? { url: result } : {};
      const url = (typeof r.url === "string" && r.url !== "" ? r.url : undefined) ?? qualityUrl(args[0], args[1]);
      if (!url) return null;
      return {
        url,
        headers: r.headers,
        userAgent: r.userAgent,
        quality: (r.quality as Quality | undefined) ?? args[1],
      };
    },
    fallback(args) {
      const item = args[0] as Obj | undefined;
      const url =
        qualityUrl(item, args[1]) ?? (typeof item?.url === "string" && item.url !== "" ? item.url : undefined);
      return url ? { url, quality: args[1] } : null;
    },
  },
  getMusicInfo: {
    beforeCall: copyFirst,
    afterCall: (r, _a, ctx) => (isObject(r) ? normalizeItem({ ...r, id: r.id ?? "" }, ctx) : null),
    fallback: () => null,
  },
  getLyric: {
    beforeCall: copyFirst,
    afterCall(r) {
      if (!isObject(r)) return null;
      const text = (v: unknown) => (typeof v === "string" ? v : undefined);
      return { lrc: text(r.lrc), rawLrc: text(r.rawLrc), translation: text(r.translation) };
    },
    fallback: () => null,
  },
  getAlbumInfo: {
    beforeCall: copyFirst,
    afterCall: albumOrSheet("albumItem", true),
    fallback: (args, ctx) => {
      const album = (isObject(args[0]) ? args[0] : {}) as Obj;
      return { isEnd: true, albumItem: album, musicList: normalizeList(album.musicList, ctx) };
    },
  },
  getMusicSheetInfo: {
    beforeCall: copyFirst,
    afterCall: albumOrSheet("sheetItem", false),
    fallback: (args) => {
      const sheet = (isObject(args[0]) ? args[0] : {}) as Obj;
      return { sheetItem: sheet, musicList: Array.isArray(sheet.musicList) ? sheet.musicList : [], isEnd: true };
    },
  },
  getArtistWorks: {
    beforeCall: copyFirst,
    afterCall: (r, a, ctx) => searchLike(r, ctx, a[2] === "album"),
    fallback: EMPTY_PAGE,
  },
  importMusicSheet: { afterCall: (r, _a, ctx) => normalizeList(r, ctx), fallback: () => [] },
  importMusicItem: { afterCall: (r, _a, ctx) => normalizeItem(r, ctx), fallback: () => null },
  getTopLists: { afterCall: (r, _a, ctx) => groupsOf(r, (data) => cardList(data, ctx)), fallback: () => [] },
  getTopListDetail: {
    afterCall(r, _a, ctx) {
      if (!isObject(r)) return { isEnd: true, musicList: [] };
      const shaped: Obj = { ...r, musicList: normalizeList(r.musicList, ctx), isEnd: r.isEnd !== false };
      if (r.topListItem !== undefined) shaped.topListItem = headerOf(r.topListItem);
      return shaped;
    },
    fallback: (args) => ({ isEnd: true, topListItem: args[0], musicList: [] }),
  },
  getRecommendSheetTags: {
    afterCall: (r) =>
      isObject(r) ? { ...r, pinned: tagListOf(r.pinned), data: groupsOf(r.data, tagListOf) } : { data: [] },
    fallback: () => ({ data: [] }),
  },
  getRecommendSheetsByTag: { afterCall: (r, _a, ctx) => searchLike(r, ctx, true), fallback: EMPTY_PAGE },
  getMusicComments: {
    beforeCall: copyFirst,
    afterCall: (r) => (isObject(r) ? r : { isEnd: true, data: [] }),
    fallback: EMPTY_PAGE,
  },
};
