// The radio favourites of both platforms, newest first, and the one-time move
// of radio favourites out of the old music sheets. The radio page, the heart
// button and the player's like/dislike all toggle them here.
import { getDefaultStore } from "jotai";
import { createRadioListStore, type JotaiStore, type RadioKv, type RadioListStore } from "./list-store";
import {
  RADIO_BROWSER_PLATFORM,
  RADIO_DOMESTIC_PLATFORM,
  cloneRadioStation,
  isRadioPlatform,
  isRadioStation,
  normalizeRadioStations,
  type RadioPlatform,
  type RadioStation,
} from "./station";

export const DOMESTIC_FAVORITES_KEY = "domesticRadioFavorites";
export const GLOBAL_FAVORITES_KEY = "globalRadioFavorites";
export const FAVORITES_MIGRATED_KEY = "radioFavoritesMigrated";

export const FAVORITES_KEYS: Record<RadioPlatform, string> = {
  [RADIO_DOMESTIC_PLATFORM]: DOMESTIC_FAVORITES_KEY,
  [RADIO_BROWSER_PLATFORM]: GLOBAL_FAVORITES_KEY,
};

export const MISSING_STATION_DETAILS = "无法读取电台收藏所需的频道信息";

type ItemRef = { platform: string; id: string | number };

/** The legacy radio entries of the music sheets, as the sheet store hands them out. */
export interface LegacyRadioSource {
  takeLegacyRadioRelations(): Promise<{
    relations: Array<{ relation: { platform: string; musicId: string }; item: unknown }>;
    hasLegacySheet: boolean;
  }>;
  dropLegacyRadio(): Promise<void>;
}

/**
 * Moves radio favourites out of the music sheets: valid stations whose
 * platform and id match their relation join the end of their platform's list
 * (one transaction with the "moved" mark), then the sheets drop them. A store
 * already marked as moved only drops them.
 */
export async function moveLegacyRadioFavorites(source: LegacyRadioSource, kv: RadioKv): Promise<void> {
  const { relations, hasLegacySheet } = await source.takeLegacyRadioRelations();
  if (relations.length === 0 && !hasLegacySheet) return;
  if (relations.length > 0 && (await kv.get(FAVORITES_MIGRATED_KEY)) !== true) {
    const moved = relations
      .map(({ relation, item }) =>
        isRadioStation(item) && item.platform === relation.platform && item.id === relation.musicId ? item : null,
      )
      .filter((item): item is RadioStation => item !== null);
    const entries: Array<readonly [string, unknown]> = [];
    for (const platform of [RADIO_DOMESTIC_PLATFORM, RADIO_BROWSER_PLATFORM]) {
      const key = FAVORITES_KEYS[platform];
      const old = await kv.get(key);
      const combined = [...(Array.isArray(old) ? old : []), ...moved.filter((s) => s.platform === platform)];
      entries.push([key, normalizeRadioStations(combined, platform)]);
    }
    entries.push([FAVORITES_MIGRATED_KEY, true]);
    await kv.setMany(entries);
  }
  await source.dropLegacyRadio();
}

/** The name of an error for the log: never its message, which may carry stored data. */
export function failureName(error: unknown): string {
  return error instanceof Error && error.name ? error.name : "未知";
}

export interface RadioFavoritesOptions {
  kv: RadioKv;
  legacy?: LegacyRadioSource;
  warn: (...args: unknown[]) => void;
  store?: JotaiStore;
}

export class RadioFavorites {
  private readonly lists: Record<RadioPlatform, RadioListStore>;
  private migrating: Promise<void> | null = null;
  readonly store: JotaiStore;

  constructor(private readonly options: RadioFavoritesOptions) {
    const store = (this.store = options.store ?? getDefaultStore());
    const make = (platform: RadioPlatform) =>
      createRadioListStore({
        key: FAVORITES_KEYS[platform],
        platform,
        kv: options.kv,
        store,
        read: async () => {
          await this.migrateOnce();
          return options.kv.get(FAVORITES_KEYS[platform]);
        },
      });
    this.lists = {
      [RADIO_DOMESTIC_PLATFORM]: make(RADIO_DOMESTIC_PLATFORM),
      [RADIO_BROWSER_PLATFORM]: make(RADIO_BROWSER_PLATFORM),
    };
  }

  private migrateOnce(): Promise<void> {
    const { legacy, kv } = this.options;
    if (!legacy) return Promise.resolve();
    if (!this.migrating) {
      const attempt = moveLegacyRadioFavorites(legacy, kv);
      this.migrating = attempt;
      attempt.catch(() => {
        if (this.migrating === attempt) this.migrating = null;
      });
    }
    return this.migrating;
  }

  private report(error: unknown): void {
    this.options.warn("[radioFavorites] 访问本机电台收藏失败", failureName(error));
  }

  private async guarded(work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (error) {
      this.report(error);
    }
  }

  list(platform: RadioPlatform): RadioListStore {
    return this.lists[platform];
  }

  /** Loads one platform's list; a failure is logged and leaves it empty. */
  load(platform: RadioPlatform): Promise<void> {
    return this.guarded(() => this.lists[platform].load());
  }

  /**
   * Removes a radio item that is a favourite, else adds it at the front. An
   * item without the station's details is completed by `fetchStation`; one
   * that stays incomplete changes nothing (logged). Other items: nothing.
   */
  toggleRadioFavorite(item: ItemRef, fetchStation?: () => Promise<unknown> | unknown): Promise<void> {
    if (!isRadioPlatform(item?.platform)) return Promise.resolve();
    const id = String(item.id);
    return this.guarded(() =>
      this.lists[item.platform as RadioPlatform].update(async (list) => {
        if (list.some((station) => station.id === id)) return list.filter((station) => station.id !== id);
        const station = isRadioStation(item) ? item : await fetchStation?.();
        if (!isRadioStation(station) || station.platform !== item.platform || station.id !== id) {
          throw new Error(MISSING_STATION_DETAILS);
        }
        return [cloneRadioStation(station), ...list];
      }),
    );
  }

  removeRadioFavorite(station: ItemRef): Promise<void> {
    if (!isRadioPlatform(station?.platform)) return Promise.resolve();
    const id = String(station.id);
    return this.guarded(() =>
      this.lists[station.platform as RadioPlatform].update((list) =>
        list.some((entry) => entry.id === id) ? list.filter((entry) => entry.id !== id) : list,
      ),
    );
  }

  /** From the loaded list; a platform not loaded yet starts loading and reads as not a favourite. */
  isRadioFavorite(item: ItemRef | null | undefined): boolean {
    if (!item || !isRadioPlatform(item.platform)) return false;
    const list = this.lists[item.platform];
    void this.load(item.platform);
    const id = String(item.id);
    return list.current().some((station) => station.id === id);
  }

  /** Calls back on any change of either list; returns the removal function. */
  subscribeRadioFavorites(callback: () => void): () => void {
    const offs = Object.values(this.lists).map((list) => this.store.sub(list.listAtom, callback));
    return () => offs.forEach((off) => off());
  }
}
