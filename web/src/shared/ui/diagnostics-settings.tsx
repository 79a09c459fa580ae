// The settings card that shows the newest diagnostics-log lines and exports,
// copies, locates, refreshes and clears the log.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { DiagnosticLogs, LoggerService } from "../logger/logger-service";
import { FsUtilClient, SystemUtilClient, fsUtilClient, systemUtilClient } from "../system/clients";
import { rendererLogger } from "../logger/renderer-logger";
import { Button } from "./controls";
import { showModal, showToast } from "./overlays";
import { SettingsCard } from "./settings-card";
import "./diagnostics-settings.css";

export const PREVIEW_LINES = 100;

/** The last `PREVIEW_LINES` lines of the log, or "" for none. */
export function previewOf(logs: DiagnosticLogs | null): string {
  const text = logs?.content.trim() ?? "";
  if (!text) return "";
  return text.split("\n").slice(-PREVIEW_LINES).join("\n");
}

export function exportFileName(now: Date): string {
  return `QirvoPlayer-playback-${now.toISOString().replace(/[:.]/g, "-")}.log`;
}

export interface DiagnosticsDeps {
  logger: () => Pick<LoggerService, "readLogs" | "clearLogs"> | undefined;
  system: () => Pick<SystemUtilClient, "showSaveDialog" | "showItemInFolder">;
  files: () => Pick<FsUtilClient, "writeFile">;
  clipboard: () => Pick<Clipboard, "writeText"> | undefined;
  now: () => Date;
}

const defaultDeps: DiagnosticsDeps = {
  logger: () => rendererLogger(),
  system: () => systemUtilClient(),
  files: () => fsUtilClient(),
  clipboard: () => globalThis.navigator?.clipboard,
  now: () => new Date(),
};

function logger(deps: DiagnosticsDeps) {
  const service = deps.logger();
  if (!service) throw new Error("诊断日志仅在桌面应用中可用");
  return service;
}

export function DiagnosticsSettings({ deps = defaultDeps }: { deps?: DiagnosticsDeps }) {
  const { t } = useTranslation();
  const [lastLogs, setLastLogs] = useState<DiagnosticLogs | null>(null);
  const [busy, setBusy] = useState(false);
  const [readError, setReadError] = useState("");
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const keep = (logs: DiagnosticLogs) => mounted.current && setLastLogs(logs);

  const refresh = useCallback(async () => {
    setBusy(true);
    setReadError("");
    try {
      keep(await logger(deps).readLogs());
    } catch {
      if (mounted.current) setReadError(t("diagnostics.read_failed"));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, [deps, t]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } catch {
      if (mounted.current) showToast(t("diagnostics.action_failed"), { type: "warn" });
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const exportLogs = () =>
    run(async () => {
      const answer = await deps.system().showSaveDialog({
        title: t("diagnostics.export"),
        defaultPath: exportFileName(deps.now()),
        filters: [{ name: t("diagnostics.file_type"), extensions: ["log"] }],
      });
      if (answer.canceled || !answer.filePath) return;
      const logs = await logger(deps).readLogs();
      await deps.files().writeFile(answer.filePath, logs.content);
      keep(logs);
      if (mounted.current) showToast(t("diagnostics.exported"));
    });

  const copyLogs = () =>
    run(async () => {
      const logs = await logger(deps).readLogs();
      const clipboard = deps.clipboard();
      if (!clipboard) throw new Error("clipboard unavailable");
      await clipboard.writeText(logs.content);
      keep(logs);
      if (mounted.current) showToast(t("common.copied"));
    });

  const openLocation = () =>
    run(async () => {
      const logs = await logger(deps).readLogs();
      if ((await deps.system().showItemInFolder(logs.path)) === false) throw new Error("not shown");
    });

  const clearLogs = () =>
    showModal("ConfirmModal", {
      title: t("diagnostics.clear"),
      message: t("diagnostics.clear_confirm"),
      confirmDanger: true,
      onConfirm: () =>
        run(async () => {
          await logger(deps).clearLogs();
          keep(await logger(deps).readLogs());
          if (mounted.current) showToast(t("diagnostics.cleared"));
        }),
    });

  const preview = previewOf(lastLogs);
  return (
    <SettingsCard title={t("diagnostics.title")} subtitle={t("diagnostics.description")}>
      <div className="settings-card__body">
        <div className="p-setting__action-row p-setting__log-actions">
          <Button variant="secondary" size="sm" disabled={busy} onClick={exportLogs}>
            {t("diagnostics.export")}
          </Button>
          <Button variant="secondary" size="sm" disabled={busy} onClick={copyLogs}>
            {t("diagnostics.copy")}
          </Button>
          <Button variant="secondary" size="sm" disabled={busy} onClick={openLocation}>
            {t("diagnostics.open")}
          </Button>
          <Button variant="ghost" size="sm" disabled={busy} loading={busy} onClick={() => void refresh()}>
            {t("diagnostics.refresh")}
          </Button>
          <Button variant="ghost" size="sm" danger disabled={busy} onClick={clearLogs}>
            {t("diagnostics.clear")}
          </Button>
        </div>
        <p className="p-setting__action-hint">{t("diagnostics.privacy")}</p>
        {lastLogs?.path ? <p className="p-setting__log-path">{lastLogs.path}</p> : null}
        {readError ? (
          <p className="p-setting__action-hint" role="status">
            {readError}
          </p>
        ) : null}
        <pre className="p-setting__log-preview" aria-label={t("diagnostics.preview")}>
          {preview || t("diagnostics.empty")}
        </pre>
      </div>
    </SettingsCard>
  );
}
