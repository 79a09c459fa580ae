// The "下载" section of the settings page: the download folder and the four
// download preferences, each written at once.
import { FolderOpen } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { globalContext } from "@/shared/infra/bridge";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, Select } from "@/shared/ui/controls";
import { SettingsCard, SettingsCardRow } from "@/shared/ui/settings-card";
import "./download-settings.css";

const QUALITIES = ["low", "standard", "high", "super"] as const;
const CONCURRENCY = [1, 3, 5, 10];

export function DownloadSettingsSection() {
  const { t } = useTranslation();
  const [path, setPath] = useSetting("download.path");
  const [quality, setQuality] = useSetting("download.defaultQuality");
  const [whenMissing, setWhenMissing] = useSetting("download.whenQualityMissing");
  const [concurrency, setConcurrency] = useSetting("download.concurrency");
  const [format, setFormat] = useSetting("download.filenameFormat");
  const shownPath = path || globalContext().appPath.defaultDownloadPath;

  const change = async () => {
    const answer = await systemUtilClient()
      .showOpenDialog({
        title: t("settings.download.path_label"),
        properties: ["openDirectory"],
        defaultPath: shownPath,
      })
      .catch(() => null);
    const chosen = answer && !answer.canceled ? answer.filePaths[0] : undefined;
    if (chosen) setPath(chosen);
  };

  return (
    <SettingsCard title={t("settings.section_name.download")} subtitle={t("settings.download.subtitle")}>
      <SettingsCardRow
        label={t("settings.download.path_label")}
        description={t("settings.download.path_desc")}
        control={
          <>
            <span className="download-settings__path" title={shownPath}>
              {shownPath}
            </span>
            <Button variant="secondary" size="sm" onClick={() => void change()}>
              {t("settings.download.change")}
            </Button>
            <Button
              variant="icon"
              size="sq"
              aria-label={t("download.open_download_folder")}
              icon={<FolderOpen />}
              onClick={() => systemUtilClient().openPath(shownPath)}
            />
          </>
        }
      />
      <SettingsCardRow
        label={t("settings.download.default_quality_label")}
        description={t("settings.download.default_quality_desc")}
        control={
          <Select
            value={quality}
            options={QUALITIES.map((value) => ({ value, label: t(`quality.${value}`) }))}
            onChange={setQuality}
          />
        }
      />
      <SettingsCardRow
        label={t("settings.download.when_quality_missing_label")}
        description={t("settings.download.when_quality_missing_desc")}
        control={
          <Select
            value={whenMissing}
            options={[
              { value: "lower", label: t("settings.download.download_lower") },
              { value: "higher", label: t("settings.download.download_higher") },
              { value: "strict", label: t("settings.download.download_strict") },
            ]}
            onChange={setWhenMissing}
          />
        }
      />
      <SettingsCardRow
        label={t("settings.download.concurrency_label")}
        description={t("settings.download.concurrency_desc")}
        control={
          <Select
            value={Number(concurrency)}
            options={CONCURRENCY.map((count) => ({ value: count, label: String(count) }))}
            onChange={setConcurrency}
          />
        }
      />
      <SettingsCardRow
        label={t("settings.download.filename_format_label")}
        description={t("settings.download.filename_format_desc")}
        control={
          <Select
            value={format}
            options={[
              { value: "title-artist", label: t("settings.download.format_title_artist") },
              { value: "artist-title", label: t("settings.download.format_artist_title") },
            ]}
            onChange={setFormat}
          />
        }
      />
    </SettingsCard>
  );
}
