// The download settings the manager reads, with their defaults.
import type { Quality } from "@/shared/music/records";

export interface DownloadSettings {
  concurrency: number;
  defaultQuality: Quality;
  whenQualityMissing: string;
  filenameFormat: string;
  path: string;
}

export function readSettings(config: Record<string, unknown>): DownloadSettings {
  const concurrency = config["download.concurrency"];
  const setting = (key: string, fallback: string) => {
    const v = config[key];
    return typeof v === "string" && v !== "" ? v : fallback;
  };
  return {
    concurrency: typeof concurrency === "number" && concurrency > 0 ? concurrency : 5,
    defaultQuality: setting("download.defaultQuality", "standard") as Quality,
    whenQualityMissing: setting("download.whenQualityMissing", "lower"),
    filenameFormat: setting("download.filenameFormat", "title-artist"),
    path: setting("download.path", ""),
  };
}
