// A grid of cover cards (albums, sheets, artists) with the status
// placeholders and an automatic load-more sentinel. An artist card names its
// title `name` and its picture `avatar`.
import { useEffect, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Play } from "lucide-react";
import { LoadStatus } from "@/shared/music/records";
import { ListFooter, StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { Artwork } from "@/shared/ui/media";
import "./catalogue.css";

export interface MediaCard {
  platform: string;
  id: string | number;
  title?: string;
  artist?: string;
  artwork?: string | null;
  [field: string]: unknown;
}

const textOf = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

export function MediaGrid({
  data,
  onItemClick,
  onPlayClick,
  getSubtitle = (card) => String(card.artist ?? ""),
  requestStatus = LoadStatus.Idle,
  onRetry,
  errorTitle,
  emptyTitle,
  emptyIcon,
  enableLoadMore = false,
  loadMoreStatus = LoadStatus.Idle,
  onLoadMore,
  onLoadMoreRetry,
  placeholderIcon,
}: {
  data: MediaCard[];
  onItemClick?: (card: MediaCard) => void;
  onPlayClick?: (card: MediaCard) => void;
  getSubtitle?: (card: MediaCard) => string;
  requestStatus?: LoadStatus;
  onRetry?: () => void;
  errorTitle?: string;
  emptyTitle?: string;
  emptyIcon?: ReactNode;
  enableLoadMore?: boolean;
  loadMoreStatus?: LoadStatus;
  onLoadMore?: () => void;
  onLoadMoreRetry?: () => void;
  placeholderIcon?: ReactNode;
}) {
  const { t } = useTranslation();
  const sentinel = useRef<HTMLDivElement>(null);
  const latest = useRef({ onLoadMore, loadMoreStatus });
  latest.current = { onLoadMore, loadMoreStatus };
  useEffect(() => {
    const node = sentinel.current;
    if (!enableLoadMore || !node) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting) && latest.current.loadMoreStatus !== LoadStatus.Pending)
          latest.current.onLoadMore?.();
      },
      { rootMargin: "200px" },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, [enableLoadMore, data.length]);

  if (data.length === 0) {
    const status =
      requestStatus === LoadStatus.Pending || requestStatus === LoadStatus.Error ? requestStatus : LoadStatus.Done;
    return (
      <StatusPlaceholder
        status={status}
        isEmpty
        errorTitle={errorTitle}
        onRetry={onRetry}
        emptyTitle={emptyTitle ?? t("status.empty")}
        emptyIcon={emptyIcon}
      />
    );
  }
  return (
    <>
      <div className="media-grid">
        {data.map((card) => {
          const title = textOf(card.title) ?? textOf(card.name);
          return (
            <div
              key={`${card.platform}\0${card.id}`}
              className="media-card"
              role="button"
              tabIndex={0}
              onClick={() => onItemClick?.(card)}
            >
              <Artwork
                src={textOf(card.artwork) ?? textOf(card.avatar)}
                size="auto"
                fallback={
                  placeholderIcon ? <div className="media-card__placeholder">{placeholderIcon}</div> : undefined
                }
                overlay={
                  onPlayClick ? (
                    <button
                      type="button"
                      className="media-card__play"
                      aria-label={t("playback.play_item", { title: title ?? "" })}
                      onClick={(event) => {
                        event.stopPropagation();
                        onPlayClick(card);
                      }}
                    >
                      <Play />
                    </button>
                  ) : undefined
                }
              />
              <div className="media-card__title" title={title}>
                {title ?? t("media.unknown_title")}
              </div>
              <div className="media-card__sub">{getSubtitle(card)}</div>
            </div>
          );
        })}
      </div>
      {enableLoadMore ? (
        <>
          <div ref={sentinel} className="media-grid__sentinel" />
          <ListFooter status={loadMoreStatus} onRetry={onLoadMoreRetry} />
        </>
      ) : null}
    </>
  );
}
