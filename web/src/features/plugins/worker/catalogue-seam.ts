// Where the worker's built-in catalogue helpers plug in: per source key, the
// catalogue methods it adds to a script's delegate, the search types they
// offer and an optional media-address resolver tried before the script's
// request handlers. Each helper gets its call's request path and the
// configured values first, then the method's own arguments.
import type { HelperConfig } from "./catalogue/helper-config";
import type { HelperCall } from "./catalogue/toolkit";
import { txHelpers } from "./catalogue/tx";
import { kgHelpers } from "./catalogue/kg";
import { kwHelpers } from "./catalogue/kw";
import { wyHelpers } from "./catalogue/wy";
import { mgHelpers } from "./catalogue/mg";
import { qsHelpers } from "./catalogue/qs";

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

export type HelperMethod = (call: HelperCall, ...args: unknown[]) => unknown;

export interface ResolvedMedia {
  url: string;
  headers?: Record<string, string>;
}

export interface CatalogueHelpers {
  searchTypes: readonly string[];
  methods: Partial<Record<CatalogueMethod, HelperMethod>>;
  resolveMediaUrl?: (
    call: HelperCall,
    musicInfo: Record<string, unknown>,
    lxQuality: string,
  ) => Promise<ResolvedMedia | null>;
  /** What the configured values leave on offer (all of it when absent). */
  offered?: (config: HelperConfig) => CatalogueHelpers;
}

const NONE: CatalogueHelpers = { searchTypes: [], methods: {} };

const helpersByKey: Readonly<Record<string, CatalogueHelpers>> = {
  tx: txHelpers,
  kg: kgHelpers,
  kw: kwHelpers,
  wy: wyHelpers,
  mg: mgHelpers,
  qs: qsHelpers,
  qishui: qsHelpers,
};

/** The helpers of a source key, as far as the configured values allow. */
export function catalogueHelpersFor(sourceKey: string, config: HelperConfig = {}): CatalogueHelpers {
  if (!Object.prototype.hasOwnProperty.call(helpersByKey, sourceKey)) return NONE;
  const helpers = helpersByKey[sourceKey];
  return helpers.offered ? helpers.offered(config) : helpers;
}
