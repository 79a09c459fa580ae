// Media widgets: artwork with the default cover, the scrolling title, and the
// favourite and download buttons every song row and the player bar share.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Check, CircleAlert, Download, Heart, Loader2 } from "lucide-react";
import { itemTraits, LOCAL_PLATFORM } from "../music/records";
import { usePageService } from "../services";
import { cx } from "./cx";
import type { SongItem } from "./song-ports";
import defaultCover from "./assets/album-cover.svg";
import "./artwork.css";
import "./marquee.css";
import "./song-buttons.css";

const DEFAULT_COVER_URL = defaultCover;

export function Artwork({
  src,
  alt = "",
  rounded = "md",
  size = "md",
  fallback,
  overlay,
  className,
}: {
  src?: string | null;
  alt?: string;
  rounded?: "sm" | "md" | "lg";
  size?: "sm" | "md" | "lg" | "xl" | "auto";
  fallback?: ReactNode;
  overlay?: ReactNode;
  className?: string;
}) {
  // The address that failed, not a flag: a flag cleared by an effect after a
  // new address could come after that address's own error and show it broken.
  const [failed, setFailed] = useState<string | null>(null);
  const usable = src && failed !== src;
  return (
    <div className={cx("artwork", `artwork--${size}`, `artwork--rounded-${rounded}`, className)}>
      {usable ? (
        <img
          className="artwork__img"
          src={src}
          alt={alt}
          loading="lazy"
          draggable={false}
          onError={() => setFailed(src)}
        />
      ) : (
        (fallback ?? <img className="artwork__img" src={DEFAULT_COVER_URL} alt={alt} draggable={false} />)
      )}
      {overlay ? <div className="artwork__overlay">{overlay}</div> : null}
    </div>
  );
}

export function Marquee({
  speed = 32,
  gap = 60,
  children,
  className,
}: {
  speed?: number;
  gap?: number;
  children: ReactNode;
  className?: string;
}) {
  const boxRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLSpanElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const box = boxRef.current;
      const content = contentRef.current;
      if (!box || !content) return;
      setWidth(content.scrollWidth > box.clientWidth ? content.scrollWidth : null);
    };
    measure();
    if (typeof ResizeObserver === "undefined" || !boxRef.current) return;
    const observer = new ResizeObserver(measure);
    observer.observe(boxRef.current);
    return () => observer.disconnect();
  }, [children]);
  const moving = width !== null;
  return (
    <div ref={boxRef} className={cx("marquee", moving && "is-on", className)}>
      <div
        className="marquee__track"
        style={
          moving
            ? { animationDuration: `${(width + gap) / speed}s`, ["--marquee-shift" as string]: `-${width + gap}px` }
            : undefined
        }
      >
        <span ref={contentRef} className="marquee__content">
          {children}
        </span>
        {moving ? (
          <span className="marquee__content" style={{ paddingLeft: gap }} aria-hidden>
            {children}
          </span>
        ) : null}
      </div>
    </div>
  );
}

type WidgetSize = "sm" | "md" | "lg" | "xl";
const FAVORITE_GUARD_MS = 300;

const stopRow = {
  onClick: (event: React.MouseEvent) => event.stopPropagation(),
  onDoubleClick: (event: React.MouseEvent) => event.stopPropagation(),
  onPointerDown: (event: React.PointerEvent) => event.stopPropagation(),
};

export function FavoriteButton({
  musicItem,
  size = "lg",
}: {
  musicItem: SongItem | null | undefined;
  size?: WidgetSize;
}) {
  const { t } = useTranslation();
  const library = usePageService("song-library");
  const lastPress = useRef(0);
  const favorite = library?.useIsFavorite(musicItem) ?? false;
  if (!library || !musicItem) return null;
  const label = favorite ? t("playlist.remove_from_favorites") : t("playlist.add_to_favorites");
  return (
    <button
      type="button"
      className={cx("favorite-btn", `favorite-btn--${size}`, favorite && "is-active")}
      title={label}
      aria-label={label}
      aria-pressed={favorite}
      {...stopRow}
      onClick={(event) => {
        event.stopPropagation();
        const now = Date.now();
        if (now - lastPress.current < FAVORITE_GUARD_MS) return;
        lastPress.current = now;
        if (favorite) library.removeFromFavorites([musicItem]);
        else library.addToFavorites([musicItem]);
      }}
    >
      <Heart aria-hidden fill={favorite ? "currentColor" : "none"} />
    </button>
  );
}

export type DownloadState = "error" | "downloading" | "completed" | "idle";

export interface SongDownloadPort {
  useDownloadState(item: SongItem): DownloadState;
  download(items: SongItem[]): Promise<void>;
  retry(item: SongItem): Promise<void>;
}

declare module "../services" {
  interface PageServiceMap {
    "song-download": SongDownloadPort;
  }
}

export function DownloadButton({
  musicItem,
  size = "lg",
}: {
  musicItem: SongItem | null | undefined;
  size?: WidgetSize;
}) {
  const { t } = useTranslation();
  const downloads = usePageService("song-download");
  const busy = useRef(false);
  const state = downloads && musicItem ? downloads.useDownloadState(musicItem) : "idle";
  if (!downloads || !musicItem || !itemTraits(musicItem).inLibrary) return null;
  const shown: DownloadState = state === "idle" && musicItem.platform === LOCAL_PLATFORM ? "completed" : state;
  const label = {
    error: t("download.failed_retry"),
    downloading: t("common.downloading"),
    completed: t("common.downloaded"),
    idle: t("common.download"),
  }[shown];
  const icon = {
    error: <CircleAlert />,
    downloading: <Loader2 className="spin" />,
    completed: <Check />,
    idle: <Download />,
  }[shown];
  return (
    <button
      type="button"
      className={cx(
        "download-btn",
        `download-btn--${size}`,
        shown === "completed" && "is-completed",
        shown === "downloading" && "is-downloading",
        shown === "error" && "is-error",
      )}
      title={label}
      aria-label={label}
      disabled={shown === "downloading" || shown === "completed"}
      {...stopRow}
      onClick={(event) => {
        event.stopPropagation();
        if (busy.current) return;
        busy.current = true;
        const request = shown === "error" ? downloads.retry(musicItem) : downloads.download([musicItem]);
        request
          .catch((error: unknown) => console.error("[DownloadButton] download failed:", error))
          .finally(() => {
            busy.current = false;
          });
      }}
    >
      {icon}
    </button>
  );
}
