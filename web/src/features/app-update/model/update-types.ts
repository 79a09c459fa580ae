// The host's update records as the pages receive them, and the in-page
// service the dialog reads the playback position from.

/** A release newer than the running version, as the last check found it. */
export interface PendingUpdate {
  version: string;
  /** The release notes' non-blank lines, as plain text. */
  changeLog: string[];
  /** Its package is downloaded and its signature checked. */
  ready: boolean;
  /** This copy installs updates itself (a portable install); others are only told. */
  canInstall: boolean;
}

/** The answer of `check_app_update`. */
export interface UpdateCheckResult {
  /** The running version. */
  version: string;
  update?: PendingUpdate;
}

/** The payload of the event `app-update-progress`. */
export interface UpdateProgress {
  version: string;
  stage: "downloading" | "verifying";
  downloadedBytes: number;
  totalBytes: number | null;
  /** The source's index: 0 the first mirror, the last the direct address. */
  attempt: number;
}

declare module "@/shared/infra/command-records" {
  interface CommandRecords {
    UpdateCheckResult: UpdateCheckResult;
    UpdateProgress: UpdateProgress;
  }
}

/** The player's current position in seconds, or null with nothing loaded. */
export type PlaybackPosition = () => number | null;

declare module "@/shared/services" {
  interface PageServiceMap {
    "playback-position": PlaybackPosition;
  }
}
