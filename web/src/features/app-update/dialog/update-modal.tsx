// The update dialog: the release's change log, the skip box, and the one
// action that downloads and verifies the package or, once it is verified,
// installs it (saving the playback position first). A copy that does not
// install updates itself shows where to get the release instead.
import { useRef, useState } from "react";
import { getDefaultStore } from "jotai";
import { useTranslation } from "react-i18next";
import { errorText } from "@/shared/logger/renderer-logger";
import { usePageService } from "@/shared/services";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, CheckboxGroup, ProgressBar } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import type { RegisteredModalProps, ModalPropsOf } from "@/shared/ui/overlays";
import { availableUpdateAtom, skippedVersion } from "../model/update-state";
import type { PendingUpdate, UpdateProgress } from "../model/update-types";
import "./update-modal.css";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    UpdateModal: ModalPropsOf<typeof UpdateModal>;
  }
}

export type UpdateModalPhase = "idle" | "downloading" | "verifying" | "ready" | "installing";

const STATUS_KEY: Record<UpdateModalPhase, string> = {
  idle: "app.update_hint",
  downloading: "app.update_downloading",
  verifying: "app.update_verifying",
  ready: "app.update_ready",
  installing: "app.update_installing",
};

const isBusy = (phase: UpdateModalPhase) => phase === "downloading" || phase === "verifying" || phase === "installing";

const MIB = 1024 * 1024;
const megabytes = (bytes: number) => `${(bytes / MIB).toFixed(1)} MB`;

/** The progress block's texts: the size received (of the total) and the right-hand note. */
export function progressTexts(progress: UpdateProgress | null): {
  size: string;
  percent: number | null;
  hasBytes: boolean;
} {
  const received = progress?.downloadedBytes ?? 0;
  const total = progress?.totalBytes ?? null;
  if (total !== null && total > 0) {
    return {
      size: `${megabytes(received)} / ${megabytes(total)}`,
      percent: Math.min(100, (received / total) * 100),
      hasBytes: received > 0,
    };
  }
  return { size: megabytes(received), percent: null, hasBytes: received > 0 };
}

function ProgressBlock({ progress }: { progress: UpdateProgress | null }) {
  const { t } = useTranslation();
  const { size, percent, hasBytes } = progressTexts(progress);
  const note =
    percent !== null ? `${Math.floor(percent)}%` : t(hasBytes ? "app.update_total_unknown" : "app.update_connecting");
  return (
    <div className="update-modal__progress" data-testid="update-progress">
      <ProgressBar value={percent ?? 0} indeterminate={percent === null} variant="thick" interactive={false} />
      <div className="update-modal__progress-meta">
        <span>{size}</span>
        <span>{note}</span>
      </div>
      {progress && progress.attempt !== 0 ? (
        <p className="update-modal__mirror">{t("app.update_mirror", { index: progress.attempt })}</p>
      ) : null}
    </div>
  );
}

export function UpdateModal({ close, updateInfo }: RegisteredModalProps<{ updateInfo: PendingUpdate }>) {
  const { t } = useTranslation();
  const { version, changeLog } = updateInfo;
  const canInstall = updateInfo.canInstall !== false;
  const [phase, setPhase] = useState<UpdateModalPhase>(updateInfo.ready ? "ready" : "idle");
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState("");
  const [skip, setSkip] = useState(() => skippedVersion() === version);
  const running = useRef(false);
  const playbackPosition = usePageService("playback-position");
  const busy = isBusy(phase);

  const requestClose = () => {
    if (busy || running.current) return;
    close();
  };

  const onSkip = (checked: boolean) => {
    setSkip(checked);
    if (checked) {
      LocalJsonStorage.set(LOCAL_KEYS.skipVersion, version);
      getDefaultStore().set(availableUpdateAtom, null);
    } else {
      LocalJsonStorage.remove(LOCAL_KEYS.skipVersion);
    }
  };

  const act = async () => {
    if (running.current) return;
    running.current = true;
    setError("");
    const install = phase === "ready";
    try {
      if (install) {
        setPhase("installing");
        const position = playbackPosition?.();
        if (typeof position === "number" && Number.isFinite(position))
          LocalJsonStorage.set(LOCAL_KEYS.playerProgress, position);
        await systemUtilClient().installUpdate(version);
        getDefaultStore().set(availableUpdateAtom, null);
      } else {
        setProgress(null);
        setPhase("downloading");
        await systemUtilClient().downloadUpdate(version, (next) => {
          setProgress(next);
          setPhase(next.stage);
        });
        setPhase("ready");
      }
    } catch (failure) {
      setError(errorText(failure));
      setPhase(install ? "ready" : "idle");
    } finally {
      running.current = false;
    }
  };

  const actionText = busy
    ? "app.update_processing"
    : phase === "ready"
      ? "app.update_install"
      : error
        ? "common.retry"
        : "app.update_download";
  return (
    <Modal
      open
      onClose={requestClose}
      size="md"
      closable
      closeOnBackdrop={!busy}
      closeOnEscape={!busy}
      title={t("app.new_version_found", { version })}
      className="update-modal"
      footer={
        <div className="update-modal__footer">
          <CheckboxGroup
            value={skip ? ["skip"] : []}
            options={[{ value: "skip", label: t("app.skip_version") }]}
            onChange={(next) => onSkip(next.includes("skip"))}
            disabled={busy}
          />
          {canInstall ? (
            <Button variant="primary" size="sm" loading={busy} onClick={() => void act()} data-testid="update-action">
              {t(actionText)}
            </Button>
          ) : null}
        </div>
      }
    >
      {changeLog.length > 0 ? (
        <ul className="update-modal__changes" data-testid="update-changes">
          {changeLog.map((line, index) => (
            <li key={index}>{line}</li>
          ))}
        </ul>
      ) : null}
      <p className="update-modal__status" aria-live="polite" data-testid="update-status">
        {canInstall ? t(STATUS_KEY[phase]) : t("app.update_external")}
      </p>
      {phase === "downloading" ? <ProgressBlock progress={progress} /> : null}
      {error ? (
        <p className="update-modal__error" role="alert">
          {error}
        </p>
      ) : null}
    </Modal>
  );
}
