// The progress of a backup or restore, following the backup service's
// progress reports. It cannot be closed by the user; its caller closes it.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { usePageService } from "@/shared/services";
import { ProgressBar } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import type { RegisteredModalProps, ModalPropsOf } from "@/shared/ui/overlays";
import type { BackupProgress } from "../service/backup-service";
import "./backup-settings.css";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    BackupProgressModal: ModalPropsOf<typeof BackupProgressModal>;
  }
}

export function progressText(progress: BackupProgress, title: string | undefined): string {
  return `${progress.current} / ${progress.total}${title ? ` — ${title}` : ""}`;
}

export function BackupProgressModal({ close, action }: RegisteredModalProps<{ action?: string }>) {
  const { t } = useTranslation();
  const backup = usePageService("backup");
  const [progress, setProgress] = useState<BackupProgress>({ current: 0, total: 0 });
  const [title, setTitle] = useState<string | undefined>(undefined);
  useEffect(
    () =>
      backup?.onProgress((next) => {
        setProgress(next);
        if (next.sheetTitle) setTitle(next.sheetTitle);
      }),
    [backup],
  );
  const percent = progress.total > 0 ? (progress.current / progress.total) * 100 : 0;
  return (
    <Modal
      open
      onClose={close}
      size="sm"
      closable={false}
      closeOnBackdrop={false}
      closeOnEscape={false}
      title={t(action === "backup" ? "settings.backup.backup_music_sheet" : "settings.backup.resume_music_sheet")}
    >
      <div className="backup-progress" data-testid="backup-progress">
        <ProgressBar value={percent} variant="thick" interactive={false} />
        <p className="backup-progress__text">
          {progress.total > 0 ? progressText(progress, title) : t("settings.backup.progress_loading")}
        </p>
      </div>
    </Modal>
  );
}
