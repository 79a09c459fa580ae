// The listening history of both platforms, newest first, at most 200 each,
// and the one-time split of the older combined history.
import { getDefaultStore } from "jotai";
import { failureName } from "./favorites";
import { createRadioListStore, type JotaiStore, type RadioKv, type RadioListStore } from "./list-store";
import {
  RADIO_BROWSER_PLATFORM,
  RADIO_DOMESTIC_PLATFORM,
  cloneRadioStation,
  isRadioStation,
  normalizeRadioStations,
  type RadioPlatform,
  type RadioStation,
} from "./station";

export const RADIO_HISTORY_LIMIT = 200;
export const LEGACY_HISTORY_KEY = "radioHistory";
export const HISTORY_KEYS: Record<RadioPlatform, string> = {
  [RADIO_DOMESTIC_PLATFORM]: "domesticRadioHistory",
  [RADIO_BROWSER_PLATFORM]: "globalRadioHistory",
};

/**
 * Splits the combined history into the two platform keys (a key that exists
 * already is kept) and deletes it, all in one transaction.
 */
export async function splitLegacyRadioHistory(kv: RadioKv): Promise<void> {
  const legacy = await kv.get(LEGACY_HISTORY_KEY);
  if (legacy === undefined) return;
  const entries: Array<readonly [string, unknown]> = [];
  for (const platform of [RADIO_DOMESTIC_PLATFORM, RADIO_BROWSER_PLATFORM]) {
    const key = HISTORY_KEYS[platform];
    if ((await kv.get(key)) === undefined)
      entries.push([key, normalizeRadioStations(legacy, platform, RADIO_HISTORY_LIMIT)]);
  }
  await kv.setMany(entries, [LEGACY_HISTORY_KEY]);
}

export class RadioHistory {
  private readonly lists: Record<RadioPlatform, RadioListStore>;
  private splitting: Promise<void> | null = null;
  readonly store: JotaiStore;

  constructor(private readonly options: { kv: RadioKv; warn: (...args: unknown[]) => void; store?: JotaiStore }) {
    const store = (this.store = options.store ?? getDefaultStore());
    const make = (platform: RadioPlatform) =>
      createRadioListStore({
        key: HISTORY_KEYS[platform],
        platform,
        kv: options.kv,
        store,
        limit: RADIO_HISTORY_LIMIT,
        read: async () => {
          await this.splitOnce();
          return options.kv.get(HISTORY_KEYS[platform]);
        },
      });
    this.lists = {
      [RADIO_DOMESTIC_PLATFORM]: make(RADIO_DOMESTIC_PLATFORM),
      [RADIO_BROWSER_PLATFORM]: make(RADIO_BROWSER_PLATFORM),
    };
  }

  private splitOnce(): Promise<void> {
    if (!this.splitting) {
      const attempt = splitLegacyRadioHistory(this.options.kv);
      this.splitting = attempt;
      attempt.catch(() => {
        if (this.splitting === attempt) this.splitting = null;
      });
    }
    return this.splitting;
  }

  private async guarded(work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (error) {
      this.options.warn("[radioHistory] 访问本机收听历史失败", failureName(error));
    }
  }

  list(platform: RadioPlatform): RadioListStore {
    return this.lists[platform];
  }

  load(platform: RadioPlatform): Promise<void> {
    return this.guarded(() => this.lists[platform].load());
  }

  /** Puts a valid station first (moving an earlier entry), keeping the newest 200. */
  addRadioHistory(station: unknown): Promise<void> {
    if (!isRadioStation(station)) return Promise.resolve();
    const entry = cloneRadioStation(station);
    return this.guarded(() =>
      this.lists[entry.platform].update((list) =>
        [entry, ...list.filter((old) => old.id !== entry.id)].slice(0, RADIO_HISTORY_LIMIT),
      ),
    );
  }

  removeRadioHistory(station: { platform: string; id: string }): Promise<void> {
    const list = this.lists[station?.platform as RadioPlatform];
    if (!list) return Promise.resolve();
    return this.guarded(() =>
      list.update((old) => (old.some((s) => s.id === station.id) ? old.filter((s) => s.id !== station.id) : old)),
    );
  }

  clearRadioHistory(platform: RadioPlatform): Promise<void> {
    return this.guarded(() => this.lists[platform].update(() => []));
  }
}
