// The mini-mode card: cover, title, progress and the transport, following the
// main window's published player state and sending commands back to it.
import { Heart, Maximize2, Pause, Play, Repeat, Repeat1, Shuffle, SkipBack, SkipForward } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { appConfig, useSetting } from "@/shared/config/config-client";
import { systemUtilClient } from "@/shared/system/clients";
import { itemTraits, type MusicItem } from "@/shared/music/records";
import { emitEvent } from "@/shared/infra/bridge";
import { sendPlayerCommand, subscribeAppState, useAppState } from "@/shared/sync/auxiliary";
import { DesktopLyricIcon } from "@/shared/ui/desktop-lyric-icon";
import { Artwork } from "@/shared/ui/media";
import "./minimode.css";

const PLAYING = 1;
/** The card has rendered (in a window that may not be shown yet). */
export const MINIMODE_READY_EVENT = "minimode-ready";
/** The shown window has painted the card. */
export const MINIMODE_PAINTED_EVENT = "minimode-painted";

/**
 * Tells the shell that the card is rendered, and each time the window shows
 * it that its frame is painted: the shell hides the main window only then.
 * Answers the removal of the visibility listener.
 */
export function announceCard(doc: Document, emit: (event: string) => unknown = emitEvent): () => void {
  const painted = () => {
    if (doc.visibilityState !== "visible") return;
    // The second frame callback runs once the first frame with the card is out.
    requestAnimationFrame(() => requestAnimationFrame(() => void emit(MINIMODE_PAINTED_EVENT)));
  };
  void emit(MINIMODE_READY_EVENT);
  painted();
  doc.addEventListener("visibilitychange", painted);
  return () => doc.removeEventListener("visibilitychange", painted);
}

type RepeatMode = "queue-repeat" | "shuffle" | "loop";
const REPEAT: Record<RepeatMode, { next: RepeatMode; icon: typeof Repeat; title: string }> = {
  "queue-repeat": { next: "shuffle", icon: Repeat, title: "playback.repeat_queue" },
  shuffle: { next: "loop", icon: Shuffle, title: "playback.repeat_shuffle" },
  loop: { next: "queue-repeat", icon: Repeat1, title: "playback.repeat_loop" },
};

/** currentTime / duration in percent; 0 without a finite, positive duration. */
export function progressPercent(progress: { currentTime?: number; duration?: number } | null | undefined): number {
  const duration = progress?.duration;
  if (!progress || typeof duration !== "number" || !Number.isFinite(duration) || duration <= 0) return 0;
  return ((progress.currentTime ?? 0) / duration) * 100;
}

const exitMinimode = () => systemUtilClient().exitMinimode();

function Cover({ artwork, label }: { artwork: string | null | undefined; label: string }) {
  return (
    <button type="button" className="l-minimode__cover" title={label} aria-label={label} onClick={exitMinimode}>
      <Artwork src={artwork} size="auto" rounded="sm" className="l-minimode__art" />
      <span className="l-minimode__cover-overlay">
        <Maximize2 size={22} />
      </span>
    </button>
  );
}

function IconButton(props: {
  label: string;
  onClick: () => void;
  className: string;
  children: ReactNode;
  active?: boolean;
}) {
  return (
    <button
      type="button"
      className={`${props.className}${props.active ? " is-active" : ""}`}
      title={props.label}
      aria-label={props.label}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function MinimodeApp() {
  const { t } = useTranslation();
  const musicItem = useAppState<MusicItem | null>("musicItem");
  const playerState = useAppState<number>("playerState");
  const repeatMode = useAppState<RepeatMode>("repeatMode");
  const progress = useAppState<{ currentTime?: number; duration?: number }>("progress");
  const isFavorite = useAppState<boolean>("isFavorite") === true;
  const [desktopLyric] = useSetting("lyric.enableDesktopLyric");

  useEffect(() => {
    subscribeAppState(["musicItem", "playerState", "repeatMode", "progress", "isFavorite"]);
    return announceCard(document);
  }, []);

  const live = itemTraits(musicItem).live;
  const repeat = REPEAT[repeatMode ?? "queue-repeat"] ?? REPEAT["queue-repeat"];
  const RepeatIcon = repeat.icon;
  const title = musicItem ? (musicItem.title ?? "") : t("playback.not_playing");
  const subtitle = [musicItem?.artist, musicItem?.album, live ? t("radio.live") : ""].filter((s) => !!s).join(" · ");
  const playing = playerState === PLAYING;
  const expand = t("playback.expand_main_window");

  return (
    <div className="l-minimode">
      <Cover artwork={musicItem?.artwork} label={expand} />
      <div className="l-minimode__info" data-drag-region="deep">
        <div className="l-minimode__title">{title}</div>
        <div className="l-minimode__subtitle">{subtitle}</div>
        {!live && (
          <div className="l-minimode__progress">
            <div className="l-minimode__progress-fill" style={{ width: `${progressPercent(progress)}%` }} />
          </div>
        )}
      </div>
      <div className="l-minimode__controls">
        <div className="l-minimode__transport">
          <IconButton
            className="l-minimode__button"
            label={t("playback.previous")}
            onClick={() => sendPlayerCommand("skip-previous")}
          >
            <SkipBack size={16} />
          </IconButton>
          <IconButton
            className="l-minimode__button l-minimode__button--play"
            label={t(playing ? "playback.pause" : "playback.play")}
            onClick={() => sendPlayerCommand("play/pause")}
          >
            {playing ? <Pause size={18} /> : <Play size={18} />}
          </IconButton>
          <IconButton
            className="l-minimode__button"
            label={t("playback.next")}
            onClick={() => sendPlayerCommand("skip-next")}
          >
            <SkipForward size={16} />
          </IconButton>
        </div>
        <div className="l-minimode__utility">
          <IconButton
            className="l-minimode__small l-minimode__small--favorite"
            label="like/dislike"
            active={isFavorite}
            onClick={() => sendPlayerCommand("like/dislike")}
          >
            <Heart size={14} fill={isFavorite ? "currentColor" : "none"} />
          </IconButton>
          {!live && (
            <IconButton
              className="l-minimode__small l-minimode__small--lyric"
              label={t("playback.desktop_lyric")}
              active={desktopLyric === true}
              onClick={() =>
                appConfig().setSetting(
                  "lyric.enableDesktopLyric",
                  appConfig().getSetting("lyric.enableDesktopLyric") !== true,
                )
              }
            >
              <DesktopLyricIcon size={14} />
            </IconButton>
          )}
          {!live && (
            <IconButton
              className="l-minimode__small"
              label={t(repeat.title)}
              onClick={() => sendPlayerCommand("set-repeat-mode", repeat.next)}
            >
              <RepeatIcon size={14} />
            </IconButton>
          )}
          <IconButton className="l-minimode__small" label={expand} onClick={exitMinimode}>
            <Maximize2 size={14} />
          </IconButton>
        </div>
      </div>
    </div>
  );
}
