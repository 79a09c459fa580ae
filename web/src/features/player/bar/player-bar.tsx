// The strip at the bottom of the main window: progress, the current track,
// transport, repeat mode, desktop lyric, quality, speed, volume and the queue.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  Check,
  ChevronsUp,
  ListMusic,
  Loader2,
  Pause,
  Play,
  SkipBack,
  SkipForward,
  Volume1,
  Volume2,
  VolumeX,
  AlertTriangle,
} from "lucide-react";
import { PlayerState, QUALITY_ORDER, itemTraits, type MusicItem, type Quality } from "@/shared/music/records";
import { appConfig, useSetting } from "@/shared/config/config-client";
import { usePageService } from "@/shared/services";
import { appSyncClient } from "@/shared/sync/app-sync";
import { Badge, ProgressBar } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import { Artwork, DownloadButton, FavoriteButton } from "@/shared/ui/media";
import { showToast } from "@/shared/ui/overlays";
import { formatDuration } from "@/shared/ui/song-table";
import {
  DesktopLyricIcon,
  formatSpeed,
  muteToggle,
  REPEAT_MODE_BUTTONS,
  speedAfterWheel,
  speedAtFraction,
  speedFraction,
  speedToggle,
  toggleQueueDrawer,
  trackFraction,
  useCurrentMusic,
  usePlaybackSource,
  usePlayerState,
  useProgress,
  useQuality,
  useRepeatMode,
  useSpeed,
  useVolume,
  volumeAfterWheel,
} from "./bar-model";
import { HoverMenu, VerticalSlider } from "./hover-menu";
import "./player-bar.css";

const SEEK_SETTLE_MS = 200;

function openMusicDetail(): void {
  appSyncClient().sendCommand("open-music-detail");
}

export function Progress({ live }: { live: boolean }) {
  const player = usePageService("player");
  const { currentTime, duration } = useProgress();
  const [dragValue, setDragValue] = useState<number | null>(null);
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (settle.current) clearTimeout(settle.current);
    },
    [],
  );
  const known = Number.isFinite(duration) && duration > 0;
  const shown = live || !known ? 0 : Math.min(100, (currentTime / duration) * 100);
  return (
    <ProgressBar
      className="l-player-bar__progress"
      value={dragValue ?? shown}
      interactive={!live}
      onDragStart={() => settle.current && clearTimeout(settle.current)}
      onChange={setDragValue}
      onDragEnd={(value) => {
        if (known) player?.seekTo((value / 100) * duration);
        settle.current = setTimeout(() => setDragValue(null), SEEK_SETTLE_MS);
      }}
    />
  );
}

function TimeText({ live }: { live: boolean }) {
  const { t } = useTranslation();
  const { currentTime, duration } = useProgress();
  // A track of known length reads 0:00 at its start rather than "--:--".
  const now = Number.isFinite(duration) && duration > 0 && !(currentTime > 0) ? "0:00" : formatDuration(currentTime);
  return <span className="l-player-bar__time">{live ? t("radio.live") : `${now} / ${formatDuration(duration)}`}</span>;
}

function TrackInfo() {
  const { t } = useTranslation();
  const item = useCurrentMusic() as MusicItem | null;
  const source = usePlaybackSource();
  if (!item || itemTraits(item).live) {
    return (
      <div className="l-player-bar__left">
        <Artwork size="sm" rounded="sm" src={item?.artwork as string | undefined} />
        <span className="l-player-bar__idle">{t("playback.not_playing")}</span>
      </div>
    );
  }
  const platform = source?.platform ?? item.platform;
  const fallbackHint = source?.fallback
    ? t("playback.source_fallback_hint", { original: source.originalPlatform, platform: source.platform })
    : undefined;
  return (
    <div className="l-player-bar__left">
      <button
        type="button"
        className="l-player-bar__art"
        onClick={openMusicDetail}
        aria-label={t("playback.expand_main_window")}
      >
        <Artwork size="sm" rounded="sm" src={item.artwork as string | undefined} overlay={<ChevronsUp aria-hidden />} />
      </button>
      <div className="l-player-bar__meta">
        <button type="button" className="l-player-bar__info" onClick={openMusicDetail}>
          <span className="l-player-bar__title">{item.title || t("media.unknown_title")}</span>
          {item.artist ? <span className="l-player-bar__artist">{item.artist}</span> : null}
          <span className="l-player-bar__dot">·</span>
          <Badge
            variant={source?.fallback ? "tint" : "outline"}
            colorScheme={source?.fallback ? "warn" : "default"}
            title={fallbackHint}
          >
            {source?.fallback ? <AlertTriangle className="badge__icon" aria-hidden /> : null}
            {platform}
          </Badge>
        </button>
        <div className="l-player-bar__sub">
          <FavoriteButton musicItem={item} size="sm" />
          <DownloadButton musicItem={item} size="sm" />
          <span className="l-player-bar__divider" />
          <TimeText live={false} />
        </div>
      </div>
    </div>
  );
}

function Transport() {
  const { t } = useTranslation();
  const player = usePageService("player");
  const state = usePlayerState();
  const mode = useRepeatMode();
  const [lyricOn, setLyricOn] = useSetting("lyric.enableDesktopLyric");
  const repeat = REPEAT_MODE_BUTTONS[mode] ?? REPEAT_MODE_BUTTONS["queue-repeat" as keyof typeof REPEAT_MODE_BUTTONS];
  const playTitle =
    state === PlayerState.Buffering
      ? t("playback.buffering")
      : state === PlayerState.Playing
        ? t("playback.pause")
        : t("playback.play");
  return (
    <div className="l-player-bar__center">
      <button
        type="button"
        className={cx("l-player-bar__btn", lyricOn && "is-active")}
        title={t("playback.desktop_lyric")}
        aria-label={t("playback.desktop_lyric")}
        aria-pressed={!!lyricOn}
        onClick={() => setLyricOn(!lyricOn)}
      >
        <DesktopLyricIcon />
      </button>
      <button
        type="button"
        className="l-player-bar__btn"
        disabled={!player}
        title={t("playback.previous")}
        aria-label={t("playback.previous")}
        onClick={() => void player?.skipToPrev()}
      >
        <SkipBack fill="currentColor" />
      </button>
      <button
        type="button"
        className="l-player-bar__play"
        disabled={!player}
        title={playTitle}
        aria-label={playTitle}
        onClick={() => void player?.togglePlayPause()}
      >
        {state === PlayerState.Buffering ? (
          <Loader2 className="spin" />
        ) : state === PlayerState.Playing ? (
          <Pause fill="currentColor" />
        ) : (
          <Play fill="currentColor" className="l-player-bar__play-icon" />
        )}
      </button>
      <button
        type="button"
        className="l-player-bar__btn"
        disabled={!player}
        title={t("playback.next")}
        aria-label={t("playback.next")}
        onClick={() => void player?.skipToNext()}
      >
        <SkipForward fill="currentColor" />
      </button>
      {/* A new element for each mode: a tooltip already shown would keep the old mode's text. */}
      <button
        key={mode}
        type="button"
        className="l-player-bar__btn"
        disabled={!player}
        title={t(repeat.tipKey)}
        aria-label={t(repeat.tipKey)}
        onClick={() => player?.toggleRepeatMode()}
      >
        <repeat.Icon />
      </button>
    </div>
  );
}

const QUALITY_LABEL: Record<Quality, string> = {
  low: "quality.low",
  standard: "quality.standard",
  high: "quality.high",
  super: "quality.super",
};

function QualityMenu() {
  const { t } = useTranslation();
  const quality = useQuality();
  const player = usePageService("player");
  const choose = async (next: Quality) => {
    if (!player) return;
    if (await player.setQuality(next)) appConfig().setSetting("playMusic.defaultQuality", next);
    else showToast(t("quality.unavailable"), { type: "warn" });
  };
  return (
    <HoverMenu
      trigger={
        <button
          type="button"
          className="l-player-bar__chip"
          title={t("quality.switch")}
          aria-label={t("quality.switch")}
        >
          {t(QUALITY_LABEL[quality])}
        </button>
      }
    >
      <ul className="l-player-bar__menu" role="menu">
        {[...QUALITY_ORDER].reverse().map((entry) => (
          <li key={entry}>
            <button
              type="button"
              role="menuitemradio"
              aria-checked={entry === quality}
              disabled={!player}
              className={cx("l-player-bar__menu-item", entry === quality && "is-active")}
              onClick={() => void choose(entry)}
            >
              <span>{t(QUALITY_LABEL[entry])}</span>
              {entry === quality ? <Check aria-hidden /> : null}
            </button>
          </li>
        ))}
      </ul>
    </HoverMenu>
  );
}

function SpeedMenu() {
  const { t } = useTranslation();
  const rate = useSpeed();
  const player = usePageService("player");
  const remembered = useRef<number | null>(null);
  const set = (next: number) => player?.setSpeed(next);
  return (
    <HoverMenu
      trigger={
        <button
          type="button"
          className="l-player-bar__chip"
          disabled={!player}
          title={t("playback.speed_title", { speed: formatSpeed(rate) })}
          onClick={() => {
            const next = speedToggle(rate, remembered.current);
            remembered.current = next.remembered;
            set(next.rate);
          }}
        >
          {formatSpeed(rate)}
        </button>
      }
    >
      <VerticalSlider
        fraction={speedFraction(rate)}
        label={t("playback.speed")}
        valueText={formatSpeed(rate)}
        onFraction={(y, track) => set(speedAtFraction(trackFraction(y, track)))}
        onWheelStep={(direction) => set(speedAfterWheel(rate, direction))}
      />
    </HoverMenu>
  );
}

function VolumeMenu() {
  const { t } = useTranslation();
  const volume = useVolume();
  const player = usePageService("player");
  const remembered = useRef<number | null>(null);
  const Icon = volume === 0 ? VolumeX : volume < 0.4 ? Volume1 : Volume2;
  const title = volume === 0 ? t("playback.unmute") : t("playback.mute");
  return (
    <HoverMenu
      trigger={
        <button
          type="button"
          className="l-player-bar__btn"
          disabled={!player}
          title={title}
          aria-label={title}
          onClick={() => {
            const next = muteToggle(volume, remembered.current);
            remembered.current = next.remembered;
            player?.setVolume(next.volume);
          }}
        >
          <Icon />
        </button>
      }
    >
      <VerticalSlider
        fraction={volume}
        label={t("playback.volume")}
        valueText={String(Math.round(volume * 100))}
        onFraction={(y, track) => player?.setVolume(trackFraction(y, track))}
        onWheelStep={(direction) => player?.setVolume(volumeAfterWheel(volume, direction))}
      />
    </HoverMenu>
  );
}

export function PlayerBar() {
  const { t } = useTranslation();
  const item = useCurrentMusic();
  const { live } = itemTraits(item);
  return (
    <footer className="l-player-bar">
      <Progress live={live} />
      <div className="l-player-bar__body see-through">
        <TrackInfo />
        <Transport />
        <div className="l-player-bar__right">
          <QualityMenu />
          <SpeedMenu />
          <VolumeMenu />
          <span className="l-player-bar__divider" />
          <button
            type="button"
            className="l-player-bar__btn"
            data-click-outside-ignore=""
            title={t("playback.show_queue")}
            aria-label={t("playback.show_queue")}
            onClick={toggleQueueDrawer}
          >
            <ListMusic />
          </button>
        </div>
      </div>
    </footer>
  );
}
