import { createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { RadioFavorites, type RadioStation } from "@/features/radio";
import { toSlimMusicItem, type MusicItem } from "@/shared/music/records";
import { favoriteSeam } from "./player-seams-wiring";

const station = {
  platform: "radio-browser",
  id: "00000000-0000-4000-8000-000000000003",
  title: "World 3",
  artist: "Germany",
  album: "MP3",
  radioBrowser: {
    country: "Germany",
    countryCode: "DE",
    language: "",
    tags: [],
    codec: "MP3",
    bitrate: 128,
    clickCount: 0,
    clickTrend: 0,
    votes: 0,
  },
} as unknown as RadioStation;

function memoryKv() {
  const data = new Map<string, unknown>();
  return {
    data,
    get: async (key: string) => data.get(key),
    set: async (key: string, value: unknown) => void data.set(key, value),
    setMany: async (entries: ReadonlyArray<readonly [string, unknown]>) => entries.forEach(([k, v]) => data.set(k, v)),
    remove: async (key: string) => void data.delete(key),
  };
}

function sheets(raw: Record<string, MusicItem>) {
  return {
    isFavoriteMusic: vi.fn(() => false),
    addMusicToFavorite: vi.fn(),
    removeMusicFromFavorite: vi.fn(),
    subscribeFavoriteChange: vi.fn(() => () => undefined),
    getRawMusicItem: vi.fn(async (_platform: string, id: string) => raw[id] ?? null),
  };
}

describe("the player's favourites for stations", () => {
  it("like/dislike on a short station record stores the full one from the sheet store, then removes it", async () => {
    const kv = memoryKv();
    const favorites = new RadioFavorites({ kv, warn: vi.fn(), store: createStore() });
    const client = sheets({ [station.id]: { ...station, duration: null, artwork: null } });
    const seam = favoriteSeam(client as never, favorites);
    const changed = vi.fn();
    seam.onChange(changed);

    await seam.toggleFavorite(toSlimMusicItem(station) as unknown as MusicItem);
    expect(kv.data.get("globalRadioFavorites")).toEqual([station]);
    expect(seam.isFavorite(station)).toBe(true);
    expect(changed).toHaveBeenCalled();
    expect(client.addMusicToFavorite).not.toHaveBeenCalled();

    await seam.toggleFavorite(toSlimMusicItem(station) as unknown as MusicItem);
    expect(kv.data.get("globalRadioFavorites")).toEqual([]);
    expect(seam.isFavorite(station)).toBe(false);
  });

  it("songs still go to the favourites sheet", async () => {
    const favorites = new RadioFavorites({ kv: memoryKv(), warn: vi.fn(), store: createStore() });
    const client = sheets({});
    const song = { platform: "wy", id: "1", title: "t", artist: "", album: "", duration: 1, artwork: null };
    await favoriteSeam(client as never, favorites).toggleFavorite(song);
    expect(client.addMusicToFavorite).toHaveBeenCalledWith([song]);
  });
});
