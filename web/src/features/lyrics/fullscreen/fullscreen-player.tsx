// The main window's full-screen player: blurred cover, transport on the left,
// the scrolling lyric on the right with translation, desktop-lyric and lyric
// settings (font scale, per-song offset, saving, unlinking a linked lyric).
import { ChevronDown, Ellipsis, Languages, Pause, Play, SkipBack, SkipForward } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { itemTraits, type MusicItem } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS, type LocalKey } from "@/shared/store/local-keys";
import { fsUtilClient, systemUtilClient } from "@/shared/system/clients";
import { DesktopLyricIcon } from "@/shared/ui/desktop-lyric-icon";
import { Artwork, FavoriteButton } from "@/shared/ui/media";
import { showModal, showToast } from "@/shared/ui/overlays";
import { formatDuration } from "@/shared/ui/song-table";
import type { LyricItem } from "../lrc-parser";
import { LyricList } from "./lyric-list";
import { lyricFileName, offsetLabel } from "./lyric-file";
import "./fullscreen-player.css";

const PLAYING = 1;

/** The lyric as the player holds it. */
export interface FullscreenLyricState {
  parser: {
    getLyricItems(): LyricItem[];
    hasTranslation?: boolean;
    musicItem?: MusicItem | null;
    toString?(options?: { type?: "raw" | "translation"; withTimestamp?: boolean }): string;
  } | null;
  currentLrc: LyricItem | null | undefined;
}

/** The player state the view reads, connected by the main window's wiring. */
export interface FullscreenPlayerPort {
  useCurrentMusic(): MusicItem | null;
  usePlayerState(): number;
  useProgress(): { currentTime: number; duration: number };
  useLyricState(): FullscreenLyricState | null;
  useAssociatedLyric(): MusicItem | null;
  /** The repeat-mode button and the seek bar of the player bar. */
  RepeatButton: ComponentType;
  ProgressLine: ComponentType<{ live: boolean }>;
  /** The current track in its full form (the lyric search links to it). */
  currentItem(): MusicItem | null;
  /** Writes the track's media metadata (unlinking a lyric). */
  setMediaMeta(item: { platform: string; id: string }, patch: Record<string, unknown>): Promise<void>;
}

function readNumber(key: LocalKey<number>, fallback: number): number {
  const v = LocalJsonStorage.get(key);
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

function LyricSettingsPanel({
  port,
  onClose,
  anchor,
}: {
  port: FullscreenPlayerPort;
  onClose: () => void;
  anchor: React.RefObject<HTMLElement | null>;
}) {
  const { t } = useTranslation();
  const player = usePageService("player");
  const lyric = port.useLyricState();
  const associated = port.useAssociatedLyric();
  const [scale, setScale] = useState(() => readNumber(LOCAL_KEYS.lyricFontScale, 1));
  const [offset, setOffset] = useState(() => player?.getLyricOffset() ?? 0);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // Watched from the moment after the panel opened.
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (panel.current?.contains(target) || anchor.current?.contains(target)) return;
      onClose();
    };
    const timer = setTimeout(() => document.addEventListener("pointerdown", onDown, true), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("pointerdown", onDown, true);
    };
  }, [onClose, anchor]);

  const changeScale = (value: number) => {
    setScale(value);
    LocalJsonStorage.set(LOCAL_KEYS.lyricFontScale, value);
    window.dispatchEvent(new CustomEvent("qirvo-lyric-scale", { detail: value }));
  };
  const changeOffset = (value: number) => {
    setOffset(value);
    player?.setLyricOffset(value);
  };
  const save = async (extension: "lrc" | "txt") => {
    const parser = lyric?.parser;
    if (!parser) return;
    const system = systemUtilClient();
    const result = await system.showSaveDialog({
      title: t("lyric.save_lyric"),
      defaultPath: lyricFileName(parser.musicItem?.title, extension),
      filters: [{ name: t(extension === "lrc" ? "lyric.lrc_file" : "lyric.txt_file"), extensions: [extension] }],
    });
    if (result.canceled || !result.filePath) return;
    const content = parser.toString?.({ type: "raw", withTimestamp: extension === "lrc" }) ?? "";
    if (!content) {
      showToast(t("lyric.no_lyric_to_save"), { type: "warn" });
      return;
    }
    try {
      await fsUtilClient().writeFile(result.filePath, content, {});
      showToast(t("lyric.lyric_saved"), { type: "info" });
    } catch {
      showToast(t("lyric.save_failed"), { type: "warn" });
    }
  };
  const unlink = async () => {
    const current = lyric?.parser?.musicItem;
    if (!current) return;
    await port.setMediaMeta({ platform: current.platform, id: String(current.id) }, { associatedLyric: null });
    player?.refreshLyric();
    showToast(t("lyric.unlinked"), { type: "info" });
  };

  return (
    <div ref={panel} className="fs-settings see-through">
      <div className="fs-settings__title">{t("lyric.settings")}</div>
      <label className="fs-settings__row">
        <span>{t("lyric.font_scale")}</span>
        <input
          type="range"
          min={0.8}
          max={1.3}
          step={0.05}
          value={scale}
          onChange={(e) => changeScale(Number(e.target.value))}
        />
        <button type="button" disabled={scale === 1} onClick={() => changeScale(1)}>
          {Math.round(scale * 100)}%
        </button>
      </label>
      <label className="fs-settings__row">
        <span>{t("lyric.lyric_offset")}</span>
        <input
          type="range"
          min={-5}
          max={5}
          step={0.5}
          value={offset}
          onChange={(e) => changeOffset(Number(e.target.value))}
        />
        <button type="button" onClick={() => changeOffset(0)}>
          {offsetLabel(offset, t("lyric.no_offset"))}
        </button>
      </label>
      <div className="fs-settings__row">
        <span>{t("lyric.download_lyric")}</span>
        <button type="button" onClick={() => void save("lrc")}>
          LRC
        </button>
        <button type="button" onClick={() => void save("txt")}>
          TXT
        </button>
      </div>
      <div className="fs-settings__row">
        <span>{t("lyric.more_actions")}</span>
        <button
          type="button"
          onClick={() => {
            onClose();
            showModal("SearchLyricModal", { musicItem: port.currentItem() });
          }}
        >
          {t("lyric.search_and_replace")}
        </button>
      </div>
      {associated ? (
        <div className="fs-settings__row">
          <span>
            {t("lyric.source_info", {
              platform: associated.platform,
              title: associated.title,
              artist: associated.artist ? ` - ${associated.artist}` : "",
            })}
          </span>
          <button type="button" onClick={() => void unlink()}>
            {t("lyric.unlink")}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function FullscreenPlayer({
  open,
  onClose,
  port,
}: {
  open: boolean;
  onClose: () => void;
  port: FullscreenPlayerPort;
}) {
  const { t } = useTranslation();
  const player = usePageService("player");
  const item = port.useCurrentMusic();
  const playerState = port.usePlayerState();
  const progress = port.useProgress();
  const lyric = port.useLyricState();
  const [desktopLyric, setDesktopLyric] = useSetting("lyric.enableDesktopLyric");
  const [showTranslation, setShowTranslation] = useState(
    () => LocalJsonStorage.get(LOCAL_KEYS.lyricTranslation) !== false,
  );
  const [scale, setScale] = useState(() => readNumber(LOCAL_KEYS.lyricFontScale, 1));
  const [settingsOpen, setSettingsOpen] = useState(false);
  const settingsButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const onScale = (e: Event) => setScale((e as CustomEvent<number>).detail);
    window.addEventListener("qirvo-lyric-scale", onScale);
    return () => window.removeEventListener("qirvo-lyric-scale", onScale);
  }, []);

  // A layout effect, so the key is heard from the first painted frame of the
  // open player: a passive effect runs a task later, and an Escape pressed in
  // between was lost.
  useLayoutEffect(() => {
    if (!open) {
      setSettingsOpen(false);
      return;
    }
    // Escape closes the innermost thing open: the settings panel first.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      if (settingsOpen) setSettingsOpen(false);
      else onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open, onClose, settingsOpen]);

  const live = itemTraits(item).live;
  const items = lyric?.parser?.getLyricItems() ?? [];
  const hasTranslation = lyric?.parser?.hasTranslation === true;
  const playing = playerState === PLAYING;
  const { RepeatButton, ProgressLine } = port;

  return (
    <div className={`fs-player${open ? " is-open" : ""}`} aria-hidden={!open}>
      {open ? (
        <>
          <div
            className="fs-player__backdrop"
            style={item?.artwork ? { backgroundImage: `url("${item.artwork}")` } : undefined}
          />
          <div className="fs-player__overlay" />
          <header className="fs-player__header" data-drag-region="">
            <button
              type="button"
              className="fs-player__icon"
              title={t("common.collapse")}
              aria-label={t("playback.collapse_player_detail")}
              onClick={onClose}
            >
              <ChevronDown size={22} />
            </button>
          </header>
          <div className="fs-player__body">
            <section className="fs-player__left">
              <Artwork src={item?.artwork} size="auto" rounded="lg" className="fs-player__cover" />
              <div className="fs-player__controls">
                {item ? <FavoriteButton musicItem={item} /> : null}
                <button
                  type="button"
                  className="fs-player__icon"
                  title={t("playback.previous")}
                  onClick={() => void player?.skipToPrev()}
                >
                  <SkipBack size={22} />
                </button>
                <button
                  type="button"
                  className="fs-player__play"
                  title={t(playing ? "playback.pause" : "playback.play")}
                  onClick={() => void player?.togglePlayPause()}
                >
                  {playing ? <Pause size={26} /> : <Play size={26} />}
                </button>
                <button
                  type="button"
                  className="fs-player__icon"
                  title={t("playback.next")}
                  onClick={() => void player?.skipToNext()}
                >
                  <SkipForward size={22} />
                </button>
                {!live ? <RepeatButton /> : null}
              </div>
              <div className="fs-player__progress">
                <span>{live ? t("radio.live") : formatDuration(progress.currentTime)}</span>
                <ProgressLine live={live} />
                <span>{live ? "" : formatDuration(progress.duration)}</span>
              </div>
            </section>
            <section className="fs-player__right">
              <h1 className="fs-player__title">{item ? item.title : t("playback.not_playing")}</h1>
              <div className="fs-player__artist">
                {item?.artist}
                {item?.album ? ` • ${item.album}` : ""}
              </div>
              {live ? (
                <div className="fs-lyric__empty" style={{ fontSize: `${22 * scale}px` }}>
                  {t("radio.live_no_lyric")}
                </div>
              ) : items.length === 0 ? (
                <div className="fs-lyric__empty" style={{ fontSize: `${22 * scale}px` }}>
                  {t("lyric.no_lyric")}
                </div>
              ) : (
                <LyricList
                  items={items}
                  currentIndex={lyric?.currentLrc?.index}
                  scale={scale}
                  showTranslation={showTranslation}
                  onSeek={(seconds) => player?.seekTo(seconds)}
                />
              )}
              {!live ? (
                <div className="fs-player__tools">
                  <button
                    type="button"
                    className={`fs-player__icon${hasTranslation && showTranslation ? " is-active" : ""}`}
                    aria-label={t("lyric.translation")}
                    aria-pressed={hasTranslation && showTranslation}
                    disabled={!hasTranslation}
                    title={t(
                      !hasTranslation
                        ? "lyric.no_translation"
                        : showTranslation
                          ? "lyric.hide_translation"
                          : "lyric.show_translation",
                    )}
                    onClick={() => {
                      LocalJsonStorage.set(LOCAL_KEYS.lyricTranslation, !showTranslation);
                      setShowTranslation(!showTranslation);
                    }}
                  >
                    <Languages size={20} />
                  </button>
                  <button
                    type="button"
                    className={`fs-player__icon${desktopLyric ? " is-active" : ""}`}
                    aria-label={t("playback.desktop_lyric")}
                    title={t(desktopLyric ? "lyric.close_desktop" : "lyric.open_desktop")}
                    onClick={() => setDesktopLyric(!desktopLyric)}
                  >
                    <DesktopLyricIcon size={20} />
                  </button>
                  <button
                    ref={settingsButton}
                    type="button"
                    className="fs-player__icon"
                    title={t("lyric.settings")}
                    onClick={() => setSettingsOpen(!settingsOpen)}
                  >
                    <Ellipsis size={20} />
                  </button>
                  {settingsOpen ? (
                    <LyricSettingsPanel port={port} anchor={settingsButton} onClose={() => setSettingsOpen(false)} />
                  ) : null}
                </div>
              ) : null}
            </section>
          </div>
        </>
      ) : null}
    </div>
  );
}
