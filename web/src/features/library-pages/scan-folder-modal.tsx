// The dialog that edits the scan folders and starts a scan.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Folder, FolderPlus } from "lucide-react";
import { appConfig } from "@/shared/config/config-client";
import { pathCompareKey } from "@/shared/path/paths";
import { usePageService } from "@/shared/services";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, CheckboxGroup } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import { showToast, type RegisteredModalProps, type ModalPropsOf } from "@/shared/ui/overlays";
import { folderConflict } from "./local-music-groups";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    ScanFolderModal: ModalPropsOf<typeof ScanFolderModal>;
  }
}

const SHORT_AUDIO_SECONDS = 60;
const SKIP_SHORT = "skip-short";

export function ScanFolderModal({ close }: RegisteredModalProps) {
  const { t } = useTranslation();
  const library = usePageService("local-music");
  const [folders, setFolders] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [skipShort, setSkipShort] = useState(
    () => Number(appConfig().getSetting("localMusic.minDurationSec")) === SHORT_AUDIO_SECONDS,
  );

  useEffect(() => {
    (library ? library.getScanFolders() : Promise.reject(new Error("本地音乐服务不可用")))
      .then((stored) => setFolders(stored.map((folder) => folder.folderPath)))
      .catch((error) => console.error("[ScanFolderModal] load folders error:", error))
      .finally(() => setLoaded(true));
  }, [library]);

  const addFolders = async () => {
    const answer = await systemUtilClient().showOpenDialog({
      title: t("local_music.add_folder"),
      properties: ["openDirectory", "multiSelections"],
    });
    if (answer.canceled) return;
    setFolders((current) => {
      const next = [...current];
      for (const path of answer.filePaths) {
        const conflict = folderConflict(path, next, pathCompareKey);
        if (!conflict) next.push(path);
        else if (conflict.kind === "duplicate") showToast(t("local_music.scan_folder_duplicate"), { type: "warn" });
        else if (conflict.kind === "inside")
          showToast(t("local_music.scan_folder_child_overlap", { parent: conflict.other }), { type: "warn" });
        else showToast(t("local_music.scan_folder_parent_overlap", { child: conflict.other }), { type: "warn" });
      }
      return next;
    });
  };

  const startScan = () => {
    appConfig().setSetting("localMusic.minDurationSec", skipShort ? SHORT_AUDIO_SECONDS : 0);
    (library ? library.syncScanFolders(folders) : Promise.reject(new Error("本地音乐服务不可用"))).catch((error) => {
      showToast(t("local_music.scan_failed"), { type: "warn" });
      console.error("[ScanFolderModal] sync scan error:", error);
    });
    close();
  };

  return (
    <Modal
      open
      onClose={close}
      size="md"
      title={t("local_music.scan_title")}
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button onClick={startScan}>{t("local_music.start_scan")}</Button>
        </>
      }
    >
      <div className="lib-modal-stack">
        <div>
          <h3 className="lib-section-title">{t("local_music.selected_folders")}</h3>
          <div className="lib-row-list" data-testid="scan-folders">
            {folders.map((path) => (
              <div key={path} className="lib-row">
                <Folder />
                <span className="lib-row__main">
                  <span className="lib-row__title" title={path}>
                    {path}
                  </span>
                </span>
                <Button
                  variant="ghost"
                  size="sm"
                  onClick={() => setFolders((current) => current.filter((item) => item !== path))}
                >
                  {t("common.remove")}
                </Button>
              </div>
            ))}
            {loaded && folders.length === 0 ? <p className="lib-hint">{t("local_music.no_folders")}</p> : null}
          </div>
        </div>
        <div>
          <Button variant="secondary" icon={<FolderPlus />} onClick={() => void addFolders()}>
            {t("local_music.add_folder")}
          </Button>
        </div>
        <CheckboxGroup
          value={skipShort ? [SKIP_SHORT] : []}
          options={[{ value: SKIP_SHORT, label: t("local_music.filter_short_audio") }]}
          onChange={(next) => setSkipShort(next.includes(SKIP_SHORT))}
        />
        <p className="lib-hint">{t("local_music.scan_hint")}</p>
      </div>
    </Modal>
  );
}
