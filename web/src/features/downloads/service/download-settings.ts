// The download settings the manager reads, with their defaults.
import { settingDefault, settingOf, type AppConfig } from "@/shared/config/default-app-config";
import type { Quality } from "@/shared/music/records";

type DownloadTextKey =
  "download.defaultQuality" | "download.whenQualityMissing" | "download.filenameFormat" | "download.path";

export interface DownloadSettings {
  concurrency: number;
  defaultQuality: Quality;
  whenQualityMissing: string;
  filenameFormat: string;
  path: string;
}

export function readSettings(config: AppConfig): DownloadSettings {
  const concurrency: unknown = settingOf(config, "download.concurrency");
  const setting = (key: DownloadTextKey) => {
    const v: unknown = settingOf(config, key);
    return typeof v === "string" && v !== "" ? v : (settingDefault(key) ?? "");
  };
  return {
    concurrency:
      typeof concurrency === "number" && concurrency > 0 ? concurrency : settingDefault("download.concurrency"),
    defaultQuality: setting("download.defaultQuality") as Quality,
    whenQualityMissing: setting("download.whenQualityMissing"),
    filenameFormat: setting("download.filenameFormat"),
    path: setting("download.path"),
  };
}
