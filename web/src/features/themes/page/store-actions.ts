// The store tab's entries: installing one (and choosing it), what its dialog
// and menu offer, and the curated packs shipped with the program.
import { getDefaultStore } from "jotai";
import { showToast } from "@/shared/ui/overlays";
import type { ThemePack } from "../model/theme-pack";
import { themeListAtom, themePackClient } from "../client/theme-pack-client";
import { CURATED_KEYS, shippedFile } from "../service/shipped";
import { curatedItems, installingAtom, storeEntryState, type ThemeStoreItem } from "./store";
import { failureReason, selectPack, t } from "./pack-actions";
import type { ThemeDetailProps } from "./theme-detail-modal";

export async function installStoreEntry(entry: ThemeStoreItem, select: boolean): Promise<void> {
  const store = getDefaultStore();
  store.set(installingAtom, (set) => new Set([...set, entry.installKey]));
  try {
    const client = themePackClient();
    await client.ensureLoaded();
    const { installed } = storeEntryState(entry, store.get(themeListAtom), client.current);
    const replace = installed && !installed.builtin ? installed.hash : undefined;
    const pack =
      entry.kind === "remote"
        ? await client.installRemoteThemePack(entry.srcUrl ?? "", replace)
        : await client.installThemePackFromDirectory(entry.item.sourcePath ?? "", replace);
    if (!pack) {
      showToast(t("theme.install_theme_fail", { reason: "unknown" }), { type: "warn" });
      throw new Error("install failed");
    }
    showToast(t("theme.install_theme_success", { name: pack.name }));
    if (select) await client.selectTheme(pack);
  } catch (error) {
    if (!(error instanceof Error && error.message === "install failed")) {
      showToast(
        t("theme.install_theme_fail", {
          reason: failureReason(error, entry.kind === "remote" ? "network" : "unknown"),
        }),
        { type: "warn" },
      );
    }
    throw error;
  } finally {
    store.set(installingAtom, (set) => {
      const next = new Set(set);
      next.delete(entry.installKey);
      return next;
    });
  }
}

/** The dialog and menu props of a store entry. */
export function entryDetail(entry: ThemeStoreItem, packs: ThemePack[], current: ThemePack | null): ThemeDetailProps {
  const state = storeEntryState(entry, packs, current);
  const useInstalled = state.installed && !state.update ? state.installed : null;
  return {
    name: entry.item.name,
    author: entry.item.author,
    authorUrl: entry.item.authorUrl,
    description: entry.item.description,
    version: entry.item.version,
    preview: entry.previewUrl,
    installLabel: t(state.dialogLabel),
    needsDownload: entry.kind === "remote" && state.needsInstall,
    onInstall: useInstalled ? () => selectPack(useInstalled) : () => installStoreEntry(entry, true),
    ...(entry.kind === "remote" && state.needsInstall
      ? { onDownloadOnly: () => installStoreEntry(entry, false), downloadOnlyLabel: t(state.downloadOnlyLabel) }
      : {}),
  };
}

let curatedCache: ThemeStoreItem[] | null = null;

export async function curatedEntries(): Promise<ThemeStoreItem[]> {
  if (curatedCache) return curatedCache;
  const configs: Record<string, Record<string, unknown>> = {};
  const thumbs: Record<string, string | null> = {};
  for (const id of CURATED_KEYS) {
    try {
      configs[id] = JSON.parse((await shippedFile("curated", id, "config.json")) ?? "null") as Record<string, unknown>;
    } catch {
      continue;
    }
    thumbs[id] = await themePackClient().resolveBundledResUrl(`theme-store/curated/${id}/thumb.svg`);
  }
  curatedCache = curatedItems(configs, thumbs);
  return curatedCache;
}
