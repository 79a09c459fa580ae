// What the radio feature offers the rest of the main window.
export {
  MAX_RADIO_RESPONSE_BYTES,
  RadioHttpError,
  canCache,
  requestRadioJson,
  type RadioJsonOptions,
  type RadioJsonResponse,
} from "./net/radio-request";
export {
  RadioPlayer,
  radioPlaybackAtom,
  radioStationAtom,
  radioVolumeAtom,
  type RadioPlaybackState,
  type RadioPlaybackStatus,
  type RadioPlayerDeps,
} from "./player/radio-player";
export { createStationStreams, type DirectoryStreams, type StationStreams } from "./player/station-streams";
export type { PlayableStation } from "./player/stream-lines";
export { RadioFailure, type RadioFailureReason, type StreamLine } from "./player/stream-race";
