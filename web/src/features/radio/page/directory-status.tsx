// What the page says about its directory: a notice over the empty scene
// (loading, failed with a retry, nothing found) and a warning beside the
// chips when a refresh failed but earlier stations are still shown.
import { useTranslation } from "react-i18next";
import { Button } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import type { RadioMode } from "./page-sources";
import type { DirectoryState } from "./use-stations";

export interface DirectoryStatusProps {
  directory: DirectoryState;
  mode: RadioMode;
  category: string;
}

export function DirectoryNotice({ directory, mode, category }: DirectoryStatusProps) {
  const { t } = useTranslation();
  const notice = (() => {
    if (directory.stations.length > 0) return null;
    if (directory.status === "loading")
      return { text: mode === "domestic" ? t("radio.loading_domestic") : t("radio.loading_world") };
    // Nothing to show: say where the stations that need no network are.
    if (directory.status === "error")
      return {
        text: mode === "international" ? t("radio.global_load_error") : t("radio.load_error"),
        retry: true,
      };
    return { text: mode === "domestic" && category === "bilingual" ? t("radio.bilingual_empty") : t("radio.empty") };
  })();
  if (!notice) return null;
  return (
    <div className={cx("radio-page__notice see-through", notice.retry && "is-error")} role="status">
      <span>{notice.text}</span>
      {notice.retry ? (
        <Button variant="secondary" size="sm" onClick={directory.retry}>
          {t("common.retry")}
        </Button>
      ) : null}
    </div>
  );
}

export function DirectoryWarning({ directory }: { directory: DirectoryState }) {
  const { t } = useTranslation();
  if (!(directory.stations.length > 0 && directory.status === "error")) return null;
  return (
    <div className="radio-page__warning" role="status">
      {t("radio.directory_retained_hint")}
      <Button variant="ghost" size="sm" onClick={directory.retry}>
        {t("common.retry")}
      </Button>
    </div>
  );
}
