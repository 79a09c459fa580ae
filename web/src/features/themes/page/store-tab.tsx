// The store tab: the curated packs and the online catalogue, filtered by tag.
import { useAtomValue, useSetAtom } from "jotai";
import { Download, Palette } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Chip } from "@/shared/ui/controls";
import { showContextMenu, showModal } from "@/shared/ui/overlays";
import { useCurrentTheme, useThemeList } from "../client/theme-pack-client";
import { catalogueBases, installingAtom, loadCatalogue, storeEntryState, storeItemsAtom } from "./store";
import { selectPack } from "./pack-actions";
import { curatedEntries, entryDetail, installStoreEntry } from "./store-actions";
import { ThemeCard } from "./theme-card";

export function StoreTab() {
  const { t } = useTranslation();
  const items = useAtomValue(storeItemsAtom);
  const setItems = useSetAtom(storeItemsAtom);
  const installing = useAtomValue(installingAtom);
  const packs = useThemeList();
  const current = useCurrentTheme();
  const [tag, setTag] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    void (async () => {
      const curated = await curatedEntries();
      if (!live) return;
      setItems((list) => (list.length === 0 ? curated : list));
      const remote = await loadCatalogue(catalogueBases());
      if (!live) return;
      setLoading(false);
      if (!remote) return;
      const keys = new Set(curated.map((item) => item.key));
      const fresh = remote.filter((item) => !keys.has(item.key));
      if (fresh.length > 0) setItems([...curated, ...fresh]);
    })();
    return () => {
      live = false;
    };
  }, [setItems]);

  const tags = useMemo(
    () => [...new Set(items.flatMap((item) => item.item.tags))].sort(new Intl.Collator("zh-CN").compare),
    [items],
  );
  const shown = tag === null ? items : items.filter((item) => item.item.tags.includes(tag));

  return (
    <>
      <p className="p-theme__hint">{t("theme.how_to_submit_new_theme")}</p>
      <div className="p-theme__filters">
        <Chip label={t("theme.filter_all")} active={tag === null} onClick={() => setTag(null)} />
        {tags.map((name) => (
          <Chip key={name} label={name} active={tag === name} onClick={() => setTag(name)} />
        ))}
      </div>
      <div className="p-theme__grid" data-tab="remote" aria-busy={loading}>
        {shown.map((entry) => {
          const state = storeEntryState(entry, packs, current);
          const busy = installing.has(entry.installKey);
          const useInstalled = state.installed && !state.update ? state.installed : null;
          const detail = () => entryDetail(entry, packs, current);
          return (
            <ThemeCard
              key={entry.key}
              name={entry.item.name}
              author={entry.item.author}
              preview={entry.previewUrl}
              active={state.active}
              isNew={entry.item.isNew}
              onActivate={() => {
                if (!busy) showModal("ThemeDetailModal", detail());
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                showContextMenu("RemoteThemeMenu", { x: event.clientX, y: event.clientY }, detail());
              }}
              footer={
                <Button
                  size="sm"
                  variant="secondary"
                  loading={busy}
                  icon={state.needsInstall ? <Download /> : <Palette />}
                  onClick={() =>
                    void (useInstalled ? selectPack(useInstalled) : installStoreEntry(entry, false)).catch(() => {})
                  }
                >
                  {useInstalled ? t("theme.use_theme") : t(state.downloadOnlyLabel)}
                </Button>
              }
            />
          );
        })}
      </div>
    </>
  );
}
