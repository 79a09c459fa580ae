// The offer to bring an older version's data in, shown once at start when
// there is some; while it imports the dialog cannot be closed.
import { useState } from "react";
import { usePageService } from "@/shared/services";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import { Button } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import { showModal, showToast, type RegisteredModalProps, type ModalPropsOf } from "@/shared/ui/overlays";
import { detectLegacyData, migrateLegacyData, type LegacyDetection, type MigrationTargets } from "./legacy-migration";
import "./library-import.css";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    LegacyMigrationModal: ModalPropsOf<typeof LegacyMigrationModal>;
  }
}

declare module "@/shared/services" {
  interface PageServiceMap {
    /** Where the legacy migration puts what it brings in, from the main window's wiring. */
    "legacy-migration": MigrationTargets;
  }
}

const markDone = () => LocalJsonStorage.set(LOCAL_KEYS.legacyMigrationDone, true);

export function LegacyMigrationModal({ close, detectResult }: RegisteredModalProps<{ detectResult: LegacyDetection }>) {
  const [importing, setImporting] = useState(false);
  const targets = usePageService("legacy-migration");
  const skip = () => {
    if (importing) return;
    markDone();
    close();
  };
  const start = async () => {
    setImporting(true);
    const result = targets
      ? await migrateLegacyData(targets)
      : { success: false, sheetsImported: 0, songsImported: 0, error: "歌单服务不可用" };
    markDone();
    if (result.success) showToast(`导入成功：${result.sheetsImported} 个歌单，${result.songsImported} 首歌曲`);
    else showToast(`导入失败：${result.error ?? ""}`, { type: "warn" });
    close();
  };
  return (
    <Modal
      open
      size="sm"
      title="导入旧版数据"
      onClose={skip}
      closable={!importing}
      closeOnBackdrop={!importing}
      closeOnEscape={!importing}
      className="legacy-migration"
      footer={
        importing ? undefined : (
          <>
            <Button variant="secondary" onClick={skip}>
              跳过
            </Button>
            <Button onClick={() => void start()}>导入</Button>
          </>
        )
      }
    >
      {importing ? (
        <div className="legacy-migration__progress" aria-busy="true">
          <div className="legacy-migration__bar" role="progressbar">
            <span />
          </div>
          <p className="modal__message">正在导入旧版数据，请稍候...</p>
        </div>
      ) : (
        <>
          <p className="modal__message">{`检测到旧版 QirvoPlayer 的数据：${detectResult.sheetCount} 个歌单，${detectResult.songCount} 首歌曲。是否导入到当前版本？`}</p>
          <p className="modal__description">导入数据将追加到现有歌单，不会覆盖已有数据。</p>
        </>
      )}
    </Modal>
  );
}

/** The check after start: unless done before, offer the legacy data found, or remember there is none. */
export async function checkLegacyDataAfterStart(): Promise<void> {
  if (LocalJsonStorage.get(LOCAL_KEYS.legacyMigrationDone) === true) return;
  try {
    const found = await detectLegacyData();
    if (!found) markDone();
    else showModal("LegacyMigrationModal", { detectResult: found });
  } catch (error) {
    console.error("[LegacyMigration] Detection failed:", error);
  }
}
