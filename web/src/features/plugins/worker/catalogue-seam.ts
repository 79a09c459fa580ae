// Where the worker's built-in catalogue helpers plug in: per source key, the
// catalogue methods it adds to a script's delegate, the search types they
// offer and an optional media-address resolver tried before the script's
// request handlers. No key has helpers yet; a delegate then offers only
// `getMediaSource`, and the adapters answer the other methods' neutral
// defaults.

export const CATALOGUE_METHOD_ORDER = [
  "search",
  "getLyric",
  "getMusicInfo",
  "importMusicSheet",
  "getAlbumInfo",
  "getArtistWorks",
  "getTopLists",
  "getTopListDetail",
  "getRecommendSheetTags",
  "getRecommendSheetsByTag",
  "getMusicSheetInfo",
] as const;

export type CatalogueMethod = (typeof CATALOGUE_METHOD_ORDER)[number];

export interface CatalogueHelpers {
  searchTypes: readonly string[];
  methods: Partial<Record<CatalogueMethod, (...args: unknown[]) => unknown>>;
  resolveMediaUrl?: (musicInfo: Record<string, unknown>, lxQuality: string) => Promise<string | null>;
}

const NONE: CatalogueHelpers = { searchTypes: [], methods: {} };

const helpersByKey: Readonly<Record<string, CatalogueHelpers>> = {};

export function catalogueHelpersFor(sourceKey: string): CatalogueHelpers {
  return Object.prototype.hasOwnProperty.call(helpersByKey, sourceKey) ? helpersByKey[sourceKey] : NONE;
}
