// Page parts every sheet-like page shares: the header with cover, title,
// description and actions, and the toolbar with play-all and the filter.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Play, Search } from "lucide-react";
import { Artwork, DownloadButton, FavoriteButton } from "./media";
import type { SongItem } from "./song-ports";
import { Badge, Button, Input } from "./controls";
import { showModal } from "./overlays";
import "./sheet-parts.css";

export interface SheetHeaderItem {
  artwork?: string | null;
  title?: string | null;
  description?: string | null;
  artist?: string | null;
  platform?: string | null;
  worksNum?: number | null;
}

export function MusicSheetHeader({
  musicSheet,
  placeholderIcon,
  actions,
  hideSourceBadge = false,
}: {
  musicSheet: SheetHeaderItem;
  placeholderIcon?: ReactNode;
  actions?: ReactNode;
  hideSourceBadge?: boolean;
}) {
  const { t } = useTranslation();
  const title = musicSheet.title || t("media.unknown_title");
  const description = musicSheet.description ?? "";
  const descRef = useRef<HTMLParagraphElement>(null);
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const node = descRef.current;
    if (!node) return;
    const measure = () => setOverflows(node.scrollHeight > node.clientHeight + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [description]);
  const meta = [
    musicSheet.artist,
    typeof musicSheet.worksNum === "number" ? t("media.works_count", { count: musicSheet.worksNum }) : null,
  ].filter(Boolean);
  return (
    <header className="sheet-header">
      <div className="sheet-header__cover">
        <Artwork
          src={musicSheet.artwork}
          size="auto"
          rounded="lg"
          fallback={placeholderIcon ? <div className="sheet-header__placeholder">{placeholderIcon}</div> : undefined}
        />
        {!hideSourceBadge && musicSheet.platform ? (
          <Badge className="sheet-header__badge">{musicSheet.platform}</Badge>
        ) : null}
      </div>
      <div className="sheet-header__info">
        <h1 className="sheet-header__title" title={title}>
          {title}
        </h1>
        {description ? (
          <div className="sheet-header__desc-row">
            <p ref={descRef} className="sheet-header__desc">
              {description}
            </p>
            {overflows ? (
              <button
                type="button"
                className="sheet-header__more"
                onClick={() => showModal("TextModal", { title, content: description })}
              >
                {t("app.read_more")}
              </button>
            ) : null}
          </div>
        ) : null}
        {meta.length > 0 ? <div className="sheet-header__meta">{meta.join(" · ")}</div> : null}
        {actions ? <div className="sheet-header__actions">{actions}</div> : null}
      </div>
    </header>
  );
}

export function SongToolbar({
  searchPlaceholder,
  searchValue = "",
  onSearchChange,
  onPlayAll,
  playAllLabel,
  hidePlayAll = false,
  disabled = false,
  children,
}: {
  searchPlaceholder?: string;
  searchValue?: string;
  onSearchChange?: (value: string) => void;
  onPlayAll?: () => void;
  playAllLabel?: string;
  hidePlayAll?: boolean;
  disabled?: boolean;
  children?: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="song-toolbar">
      {hidePlayAll ? null : (
        <Button icon={<Play />} onClick={onPlayAll} disabled={disabled}>
          {playAllLabel ?? t("playback.play_all")}
        </Button>
      )}
      {children}
      {searchPlaceholder ? (
        <Input
          className="song-toolbar__search"
          prefix={<Search />}
          placeholder={searchPlaceholder}
          value={searchValue}
          allowClear
          disabled={disabled}
          onChange={(event) => onSearchChange?.(event.target.value)}
        />
      ) : null}
    </div>
  );
}

/** The status column of song lists: the favourite and download buttons. */
export function songStatusColumn(item: SongItem) {
  return (
    <span className="song-status">
      <FavoriteButton musicItem={item} size="sm" />
      <DownloadButton musicItem={item} size="sm" />
    </span>
  );
}
