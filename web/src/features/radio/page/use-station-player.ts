// The page's player: playing a station, muting and unmuting. The page plays
// only stations of its mode; leaving the page stops the player.
import { useCallback, useEffect, useRef } from "react";
import type { PageStation, PlaybackView, RadioPageSources } from "./page-sources";

export function useStationPlayer(sources: RadioPageSources, platform: string, playback: PlaybackView<PageStation>) {
  const playbackRef = useRef(playback);
  playbackRef.current = playback;
  const lastVolume = useRef<number | null>(null);

  /**
   * Plays a station unless it already plays (or, for the automatic tuning,
   * waits paused); true when the player started it.
   */
  const playStation = useCallback(
    async (station: PageStation, automatic = false): Promise<boolean> => {
      const current = playbackRef.current;
      const same =
        !!current.station && current.station.platform === station.platform && current.station.id === station.id;
      if (same && (current.state === "buffering" || current.state === "playing")) return false;
      if (same && automatic && current.state === "paused") return false;
      return sources.play(station);
    },
    [sources],
  );

  useEffect(() => {
    if (playback.station && playback.station.platform !== platform) sources.stop();
  }, [playback.station, platform, sources]);
  useEffect(() => () => sources.stop(), [sources]);

  const onMute = () => {
    if (playback.volume > 0) {
      lastVolume.current = playback.volume;
      sources.setVolume(0);
    } else sources.setVolume(lastVolume.current ?? 1);
  };

  return { playStation, onMute };
}
