// The desktop lyric window's toolbar: pin, text size, transport, lock, close.
import { AArrowDown, AArrowUp, Lock, Pause, Pin, PinOff, Play, SkipBack, SkipForward, X } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { sendPlayerCommand, useAppState } from "@/shared/sync/auxiliary";
import { lyricFontSize } from "./lyric-style";

const PLAYING = 1;
export const FONT_SIZE_MIN = 12;
export const FONT_SIZE_MAX = 80;
const FONT_SIZE_STEP = 2;

function ToolButton(props: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`lyric-toolbar__button${props.active ? " is-active" : ""}`}
      aria-label={props.label}
      aria-pressed={props.active}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

const Separator = () => <span className="lyric-toolbar__separator" aria-hidden="true" />;

export function LyricToolbar({ visible, wayland }: { visible: boolean; wayland: boolean }) {
  const { t } = useTranslation();
  const [onTop, setOnTop] = useSetting("lyric.alwaysOnTop");
  const [sizeSetting, setSize] = useSetting("lyric.fontSize");
  const [, setLocked] = useSetting("lyric.lockLyric");
  const [, setEnabled] = useSetting("lyric.enableDesktopLyric");
  const playerState = useAppState<number>("playerState");
  const size = lyricFontSize(sizeSetting);
  const playing = playerState === PLAYING;
  const icon = { size: 18, strokeWidth: 2 };

  return (
    <div className={`lyric-toolbar see-through${visible ? " is-visible" : ""}`} role="toolbar">
      <ToolButton
        label={t("settings.lyric.always_on_top_label")}
        active={onTop}
        disabled={wayland}
        onClick={() => setOnTop(!onTop)}
      >
        {onTop ? <Pin {...icon} fill="currentColor" /> : <PinOff {...icon} />}
      </ToolButton>
      <Separator />
      <ToolButton
        label="A-"
        disabled={size <= FONT_SIZE_MIN}
        onClick={() => setSize(Math.max(FONT_SIZE_MIN, size - FONT_SIZE_STEP))}
      >
        <AArrowDown {...icon} />
      </ToolButton>
      <ToolButton
        label="A+"
        disabled={size >= FONT_SIZE_MAX}
        onClick={() => setSize(Math.min(FONT_SIZE_MAX, size + FONT_SIZE_STEP))}
      >
        <AArrowUp {...icon} />
      </ToolButton>
      <Separator />
      <ToolButton label={t("playback.previous")} onClick={() => sendPlayerCommand("skip-previous")}>
        <SkipBack {...icon} />
      </ToolButton>
      <ToolButton
        label={t(playing ? "playback.pause" : "playback.play")}
        onClick={() => sendPlayerCommand("play/pause")}
      >
        {playing ? <Pause {...icon} /> : <Play {...icon} />}
      </ToolButton>
      <ToolButton label={t("playback.next")} onClick={() => sendPlayerCommand("skip-next")}>
        <SkipForward {...icon} />
      </ToolButton>
      <Separator />
      <ToolButton label={t("lyric.lock_desktop")} disabled={wayland} onClick={() => setLocked(true)}>
        <Lock {...icon} />
      </ToolButton>
      <ToolButton label={t("lyric.close_desktop")} onClick={() => setEnabled(false)}>
        <X {...icon} />
      </ToolButton>
    </div>
  );
}
