// The full-screen player over the main window, connected to the player's
// state, the player bar's seek and repeat controls and the media metadata.
import { useAtom } from "jotai";
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { FullscreenPlayer, type FullscreenPlayerPort } from "@/features/lyrics";
import {
  Progress,
  REPEAT_MODE_BUTTONS,
  currentMusicAtom,
  playerStore,
  useAssociatedLyric,
  useCurrentMusic,
  useLyricState,
  usePlayerState,
  useProgress,
  useRepeatMode,
} from "@/features/player";
import type { MusicItem } from "@/shared/music/records";
import { pageService, usePageService } from "@/shared/services";
import { musicDetailOpenAtom } from "../state";

function RepeatButton() {
  const { t } = useTranslation();
  const player = usePageService("player");
  const mode = useRepeatMode();
  const repeat = REPEAT_MODE_BUTTONS[mode] ?? REPEAT_MODE_BUTTONS["queue-repeat" as keyof typeof REPEAT_MODE_BUTTONS];
  return (
    <button
      type="button"
      className="fs-player__icon"
      title={t(repeat.tipKey)}
      aria-label={t(repeat.tipKey)}
      onClick={() => player?.toggleRepeatMode()}
    >
      <repeat.Icon size={20} />
    </button>
  );
}

const port: FullscreenPlayerPort = {
  useCurrentMusic: () => useCurrentMusic() as MusicItem | null,
  usePlayerState: () => usePlayerState(),
  useProgress: () => useProgress(),
  useLyricState: () => useLyricState() as ReturnType<FullscreenPlayerPort["useLyricState"]>,
  useAssociatedLyric: () => useAssociatedLyric(),
  RepeatButton,
  ProgressLine: Progress,
  currentItem: () => (playerStore.get(currentMusicAtom) as MusicItem | null) ?? null,
  setMediaMeta: async (item, patch) => pageService("media-meta")?.setMeta(item.platform, item.id, patch),
};

export function FullscreenPlayerHost() {
  const [open, setOpen] = useAtom(musicDetailOpenAtom);
  const close = useCallback(() => setOpen(false), [setOpen]);
  return <FullscreenPlayer open={open} onClose={close} port={port} />;
}
