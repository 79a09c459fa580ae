// View hooks over the radio lists: each loads its list on first use and
// re-renders on every change.
import { useAtomValue } from "jotai";
import { useEffect } from "react";
import type { RadioFavorites } from "./favorites";
import type { RadioHistory } from "./history";
import { RADIO_BROWSER_PLATFORM, isRadioPlatform, type RadioPlatform, type RadioStation } from "./station";

export function useRadioFavorites(favorites: RadioFavorites, platform: RadioPlatform): RadioStation[] {
  useEffect(() => void favorites.load(platform), [favorites, platform]);
  return useAtomValue(favorites.list(platform).listAtom, { store: favorites.store });
}

export function useIsRadioFavorite(
  favorites: RadioFavorites,
  item: { platform: string; id: string | number } | null | undefined,
): boolean {
  const platform = isRadioPlatform(item?.platform) ? item.platform : RADIO_BROWSER_PLATFORM;
  const list = useRadioFavorites(favorites, platform);
  if (!item || !isRadioPlatform(item.platform)) return false;
  const id = String(item.id);
  return list.some((station) => station.id === id);
}

export function useRadioHistory(history: RadioHistory, platform: RadioPlatform): RadioStation[] {
  useEffect(() => void history.load(platform), [history, platform]);
  return useAtomValue(history.list(platform).listAtom, { store: history.store });
}
