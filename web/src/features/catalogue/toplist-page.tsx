// The chart list: a tab per service with charts, each plugin's chart groups as
// grids of cards; a card opens the chart's songs.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { BarChart3 } from "lucide-react";
import { LoadStatus } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { TabBar } from "@/shared/ui/controls";
import { PluginFeatureUnavailable, StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { MediaGrid, type MediaCard } from "./media-grid";

interface ChartGroup {
  title?: string;
  data?: MediaCard[];
}
interface CacheEntry {
  status: LoadStatus;
  data: ChartGroup[];
}

// Kept while the window runs, so returning to the page shows the charts at once.
const cache = new Map<string, CacheEntry>();

export function ToplistPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = usePageService("plugin-client");
  // One tab per service: several scripts serving the same key share it.
  const plugins = client?.getDistinctSupportedPlugin("getTopLists") ?? [];
  const [chosen, setChosen] = useState<string | null>(null);
  const plugin = plugins.find((p) => p.hash === chosen) ?? plugins[0];
  const [, rerender] = useState(0);
  const entry = plugin ? cache.get(plugin.hash) : undefined;

  const request = (hash: string) => {
    cache.set(hash, { status: LoadStatus.Pending, data: [] });
    rerender((n) => n + 1);
    client
      ?.callPluginMethod({ hash, method: "getTopLists" })
      .then((groups) =>
        cache.set(hash, { status: LoadStatus.Done, data: Array.isArray(groups) ? (groups as ChartGroup[]) : [] }),
      )
      .catch(() => cache.set(hash, { status: LoadStatus.Error, data: [] }))
      .finally(() => rerender((n) => n + 1));
  };

  useEffect(() => {
    if (!plugin) return;
    const current = cache.get(plugin.hash);
    if (current && (current.data.length > 0 || current.status === LoadStatus.Pending)) return;
    request(plugin.hash);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [plugin?.hash]);

  let body;
  if (!plugin) body = <PluginFeatureUnavailable featureName={t("toplist.title")} />;
  else if (!entry || entry.data.length === 0) {
    const status =
      !entry || entry.status === LoadStatus.Pending || entry.status === LoadStatus.Idle
        ? LoadStatus.Pending
        : entry.status;
    body = (
      <StatusPlaceholder
        status={status}
        isEmpty
        errorTitle={t("toplist.load_error")}
        onRetry={() => request(plugin.hash)}
        emptyTitle={t("toplist.empty")}
      />
    );
  } else
    body = entry.data.map((group, index) => (
      <section key={`${group.title}\0${index}`} className="toplist-group">
        {group.title ? <h2 className="toplist-group__title">{group.title}</h2> : null}
        <MediaGrid
          data={group.data ?? []}
          placeholderIcon={<BarChart3 />}
          getSubtitle={() => t("toplist.click_to_view")}
          onItemClick={(card) =>
            navigate(`/toplist-detail/${encodeURIComponent(plugin.platform)}`, {
              state: { topListItem: { ...card, platform: plugin.platform } },
            })
          }
        />
      </section>
    ));

  return (
    <div className="lib-page" data-page="toplist">
      <div className="search-page__head">
        <h1 className="search-page__title">{t("toplist.title")}</h1>
        {plugins.length > 0 ? (
          <TabBar
            activeKey={plugin?.hash ?? ""}
            onChange={setChosen}
            items={plugins.map((p) => ({ key: p.hash, label: p.platform }))}
          />
        ) : null}
      </div>
      {body}
    </div>
  );
}
