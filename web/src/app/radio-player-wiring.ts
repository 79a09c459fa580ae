// The radio player over the main window's pieces: the forwarder client, the
// audio engine's playback log, and the main player, which the radio pauses
// when a station starts and which pauses the radio when it starts itself.
import { PlayerState } from "@/shared/music/records";
import { playerStateAtom, playerStore, type MainAudio, type PlayerService } from "@/features/player";
import {
  RadioPlayer,
  radioPlaybackAtom,
  type PlayableStation,
  type RadioPlayerDeps,
  type StationStreams,
  type StreamLine,
} from "@/features/radio";

type RadioWiring = Pick<RadioPlayerDeps, "addToHistory" | "isQingtingUrl"> & Partial<RadioPlayerDeps>;

export function createRadioPlayer(
  player: PlayerService,
  forwarder: MainAudio["forwarder"],
  streams: StationStreams,
  wiring: RadioWiring,
): RadioPlayer {
  const playing = () => playerStore.get(playerStateAtom) === PlayerState.Playing;
  return new RadioPlayer({
    streams,
    forwarder,
    logPlayback: (event, fields, level) => player.audioController.logPlayback(event, fields, level),
    mainPlayer: {
      isPlaying: playing,
      pause: () => player.pause(),
      onStartsPlaying: (listener) => playerStore.sub(playerStateAtom, () => playing() && listener()),
    },
    storage: localStorage,
    ...wiring,
  });
}

/**
 * Under WebDriver only: a radio player whose station lines are the ones a
 * test names, and the radio's playback events as they were logged.
 */
export function radioAutomation(player: PlayerService, forwarder: MainAudio["forwarder"]) {
  let lines: StreamLine[] = [];
  const events: Array<{ event: string; fields: Record<string, unknown> }> = [];
  let radio: RadioPlayer | null = null;
  const make = () =>
    (radio ??= createRadioPlayer(
      player,
      forwarder,
      { resolveStationStreams: async () => lines, invalidateStationStreams: () => {} },
      {
        addToHistory: () => {},
        isQingtingUrl: () => false,
        logPlayback: (event, fields, level) => {
          events.push({ event, fields });
          player.audioController.logPlayback(event, fields, level);
        },
      },
    ));
  return {
    play(station: PlayableStation, given: StreamLine[]) {
      lines = given;
      return make().play(station);
    },
    togglePlayPause: () => make().togglePlayPause(),
    stop: () => make().stop(),
    state: () => playerStore.get(radioPlaybackAtom),
    events: () => events,
    /** Whether the forwarder's port and token have reached the page. */
    forwarderReady: () => forwarder.isReady(),
  };
}
