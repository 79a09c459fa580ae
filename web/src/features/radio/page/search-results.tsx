// The stations a search or a category found, with the list's state (loading,
// cached, failed with a retry), an empty note and the button for more.
import { useTranslation } from "react-i18next";
import { Button } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import { StationList } from "./page-parts";
import type { PageStation } from "./page-sources";
import type { SearchState } from "./use-stations";

export interface SearchResultsProps {
  search: SearchState;
  /** Whether an empty list is worth a note: a category is open or something was typed. */
  showEmpty: boolean;
  emptyText: string;
  label: (station: PageStation) => string;
  onChoose: (station: PageStation) => void;
  activeId?: string;
}

export function SearchResults({ search, showEmpty, emptyText, label, onChoose, activeId }: SearchResultsProps) {
  const { t } = useTranslation();
  const listStatus = (() => {
    const has = search.results.length > 0;
    if (search.status === "error") return has ? t("radio.directory_retained_hint") : t("radio.load_error");
    if (search.status === "loading" && !search.loadingMore)
      return has ? t("radio.refreshing_directory") : `${t("common.loading")}…`;
    if (search.cachedAt !== undefined) return t("radio.cached_channels_at", { time: formatCacheTime(search.cachedAt) });
    return null;
  })();
  return (
    <>
      {listStatus ? (
        <div className={cx("radio-float__status", search.status === "error" && "is-error")} role="status">
          {listStatus}
          {search.status === "error" ? (
            <Button variant="ghost" size="sm" onClick={search.retry}>
              {t("common.retry")}
            </Button>
          ) : null}
        </div>
      ) : null}
      {search.status !== "loading" && search.results.length === 0 && showEmpty ? (
        <div className="radio-float__empty">{emptyText}</div>
      ) : null}
      <StationList stations={search.results} label={label} onChoose={onChoose} activeId={activeId} />
      {search.hasMore ? (
        <Button
          variant="secondary"
          size="sm"
          className="radio-float__more"
          loading={search.loadingMore}
          onClick={search.loadMore}
        >
          {t("radio.load_more")}
        </Button>
      ) : null}
    </>
  );
}

function formatCacheTime(at: number): string {
  return new Date(at).toLocaleString("zh-CN", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" });
}
