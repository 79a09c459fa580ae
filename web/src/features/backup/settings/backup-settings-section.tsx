// The "备份与恢复" settings section: the restore mode, backup and restore by
// file or WebDAV, the WebDAV account, its test, the sync and its last result.
// The password field is uncontrolled: a controlled input would copy the
// password into the element's value attribute.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { appConfig, useSetting } from "@/shared/config/config-client";
import type { SettingsPatch } from "@/shared/config/default-app-config";
import { useConfigTextField } from "@/shared/config/use-config-text-field";
import { usePageService } from "@/shared/services";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, Input, RadioGroup, Select, Toggle } from "@/shared/ui/controls";
import { closeModal, showModal, showToast } from "@/shared/ui/overlays";
import { SettingsCard, SettingsCardRow } from "@/shared/ui/settings-card";
import { backupFileName } from "../model/backup-document";
import type { BackupResult, RestoreMode, SyncStatus } from "../service/backup-service";
import "./backup-settings.css";

const DIRECTION_TEXT: Record<string, string> = {
  push: "settings.backup.webdav_sync_pushed",
  pull: "settings.backup.webdav_sync_pulled",
  merge: "settings.backup.webdav_sync_merged",
};

/** The host's text for a request the server answered with an error status. */
const FAILED_STATUS = /^WebDAV [A-Z]+ failed: HTTP (\d{3})$/;
/** The statuses with a text of their own; any other reads as the general one. */
const STATUS_TEXTS: Readonly<Record<string, string>> = {
  "401": "settings.backup.webdav_http_401",
  "403": "settings.backup.webdav_http_403",
  "404": "settings.backup.webdav_http_404",
  "412": "settings.backup.webdav_http_412",
  "413": "settings.backup.webdav_http_413",
};

/**
 * A reason of the backup service as a person reads it: a code of the
 * service by its text, a refused request by what the status means, any
 * other text (the host's, already in words) as it is.
 */
export function backupFailureReason(
  error: string | undefined,
  text: (key: string, values?: Record<string, unknown>) => string,
  known: (key: string) => boolean,
): string {
  if (!error) return "";
  const status = FAILED_STATUS.exec(error)?.[1];
  if (status) return text(STATUS_TEXTS[status] ?? "settings.backup.webdav_http_status", { status });
  return known(`settings.backup.${error}`) ? text(`settings.backup.${error}`) : error;
}

export function formatSyncTime(at: number): string {
  const d = new Date(at);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** http to a host other than this machine sends the account in clear. */
export function plainHttpElsewhere(url: string): boolean {
  try {
    const parsed = new URL(url.trim());
    return (
      parsed.protocol === "http:" &&
      !["localhost", "127.0.0.1", "[::1]"].includes(parsed.hostname) &&
      !parsed.hostname.startsWith("127.")
    );
  } catch {
    return false;
  }
}

export function BackupSettingsSection() {
  const { t, i18n } = useTranslation();
  const backup = usePageService("backup");
  const service = () => {
    if (!backup) throw new Error("@infra/backup is not installed");
    return backup;
  };
  const reason = (error?: string) =>
    backupFailureReason(
      error,
      (key, values) => t(key, values),
      (key) => i18n.exists(key),
    );
  const [resumeBehavior, setResumeBehavior] = useSetting("backup.resumeBehavior");
  const [autoSync, setAutoSync] = useSetting("backup.webdav.autoSync");
  const [mode, setMode] = useState<"file" | "webdav">(() =>
    appConfig().getSetting("backup.webdav.autoSync") === true || trimmedUrl() ? "webdav" : "file",
  );
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<SyncStatus>(
    () => backup?.getSyncStatus() ?? { phase: "idle", lastSyncAt: null },
  );
  const url = useConfigTextField("backup.webdav.url");
  const username = useConfigTextField("backup.webdav.username");
  const password = useRef<HTMLInputElement>(null);

  useEffect(() => backup?.onSyncStatus(setStatus), [backup]);
  useEffect(() => {
    if (password.current) password.current.value = String(appConfig().getSetting("backup.webdav.password") ?? "");
  }, [mode]);

  // The typed values reach the settings before the service reads them.
  const commitFields = () => {
    const patch: SettingsPatch = {};
    if (url.value !== String(appConfig().getSetting("backup.webdav.url") ?? "")) patch["backup.webdav.url"] = url.value;
    if (username.value !== String(appConfig().getSetting("backup.webdav.username") ?? ""))
      patch["backup.webdav.username"] = username.value;
    const typed = password.current?.value ?? "";
    if (typed !== String(appConfig().getSetting("backup.webdav.password") ?? ""))
      patch["backup.webdav.password"] = typed;
    if (Object.keys(patch).length > 0) appConfig().setSettings(patch);
    return url.value.trim() !== "" && username.value.trim() !== "" && typed !== "";
  };

  const busyWhile = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const restore = (run: (mode: RestoreMode) => Promise<BackupResult>) => {
    const restoreMode: RestoreMode = resumeBehavior === "overwrite" ? "overwrite" : "append";
    const go = () =>
      busyWhile(async () => {
        showModal("BackupProgressModal", { action: "restore" });
        try {
          const result = await run(restoreMode);
          closeModal("BackupProgressModal");
          if (result.success) showToast(t("settings.backup.resume_success"));
          else showToast(t("settings.backup.resume_fail", { reason: reason(result.error) }), { type: "warn" });
        } catch (error) {
          closeModal("BackupProgressModal");
          showToast(
            t("settings.backup.resume_fail", { reason: error instanceof Error ? error.message : String(error) }),
            { type: "warn" },
          );
        }
      });
    if (restoreMode === "append") return void go();
    showModal("ConfirmModal", {
      title: t("settings.backup.resume_music_sheet"),
      message: t("settings.backup.overwrite_confirm"),
      confirmDanger: true,
      onConfirm: () => void go(),
    });
  };

  const filters = [{ name: t("settings.backup.qirvo_player_backup_file"), extensions: ["json"] }];
  const fileBackup = async () => {
    const chosen = await systemUtilClient().showSaveDialog({
      title: t("settings.backup.backup_music_sheet"),
      defaultPath: backupFileName(),
      filters,
    });
    if (chosen.canceled || !chosen.filePath) return;
    await busyWhile(async () => {
      const result = await service().backupToFile(chosen.filePath!);
      if (result.success) showToast(t("settings.backup.backup_success"));
      else showToast(t("settings.backup.backup_fail", { reason: result.error ?? "" }), { type: "warn" });
    });
  };
  const fileRestore = async () => {
    const chosen = await systemUtilClient().showOpenDialog({
      title: t("settings.backup.resume_music_sheet"),
      filters,
      properties: ["openFile"],
    });
    const path = chosen.filePaths?.[0];
    if (chosen.canceled || !path) return;
    restore((m) => service().restoreFromFile(path, m));
  };

  const testConnection = () =>
    busyWhile(async () => {
      commitFields();
      try {
        const result = await service().testWebDAV();
        const failed = t("settings.backup.webdav_connect_fail");
        // A refused account has no more to say than the title itself.
        const detail = reason(result.error);
        if (result.success) showToast(t("settings.backup.webdav_connect_success"));
        else showToast(failed, { type: "warn", description: detail && detail !== failed ? detail : undefined });
      } catch {
        showToast(t("settings.backup.webdav_connect_fail"), { type: "warn" });
      }
    });
  const syncNow = () =>
    busyWhile(async () => {
      commitFields();
      const result = await service().syncWebDAV();
      if (result.success)
        showToast(t(DIRECTION_TEXT[result.direction ?? ""] ?? "settings.backup.webdav_sync_up_to_date"));
      else showToast(t("settings.backup.webdav_sync_fail", { reason: reason(result.error) }), { type: "warn" });
    });
  const webdavBackup = () =>
    busyWhile(async () => {
      commitFields();
      const result = await service().backupToWebDAV();
      if (result.success) showToast(t("settings.backup.backup_success"));
      else showToast(t("settings.backup.backup_fail", { reason: reason(result.error) }), { type: "warn" });
    });
  const switchAutoSync = (on: boolean) => {
    if (!on) return setAutoSync(false);
    if (!commitFields()) {
      showToast(t("settings.backup.webdav_sync_fail", { reason: t("settings.backup.webdav_data_not_complete") }), {
        type: "warn",
      });
      return;
    }
    setAutoSync(true);
    void syncNow();
  };

  const syncing = status.phase === "syncing";
  let hint: string | null = null;
  if (syncing) hint = t("settings.backup.webdav_syncing");
  else if (status.phase === "error" && status.error)
    hint = t("settings.backup.webdav_sync_fail", { reason: reason(status.error) });
  else if (status.lastSyncAt)
    hint = t("settings.backup.webdav_last_sync", {
      time: formatSyncTime(status.lastSyncAt),
      detail: t(DIRECTION_TEXT[status.lastDirection ?? ""] ?? "settings.backup.webdav_sync_up_to_date"),
    });

  return (
    <SettingsCard title={t("settings.section_name.backup")} subtitle={t("settings.backup.subtitle")}>
      <SettingsCardRow
        label={t("settings.backup.resume_mode_label")}
        description={t("settings.backup.resume_mode_desc")}
        control={
          <Select<RestoreMode>
            value={resumeBehavior}
            onChange={setResumeBehavior}
            options={[
              { value: "append", label: t("settings.backup.resume_mode_append") },
              { value: "overwrite", label: t("settings.backup.resume_mode_overwrite") },
            ]}
          />
        }
      />
      <SettingsCardRow
        label={t("settings.backup.backup_mode_label")}
        description={t("settings.backup.backup_mode_desc")}
        control={
          <RadioGroup<"file" | "webdav">
            value={mode}
            onChange={setMode}
            options={[
              { value: "file", label: t("settings.backup.backup_by_file") },
              { value: "webdav", label: t("settings.backup.backup_by_webdav") },
            ]}
          />
        }
      />
      {mode === "file" ? (
        <div className="backup-actions">
          <Button variant="secondary" disabled={busy} onClick={() => void fileBackup()}>
            {t("settings.backup.backup_to")}
          </Button>
          <Button variant="secondary" disabled={busy} onClick={() => void fileRestore()}>
            {t("settings.backup.resume_music_sheet")}
          </Button>
        </div>
      ) : (
        <>
          <SettingsCardRow
            label={t("settings.backup.webdav_server_url")}
            description={
              plainHttpElsewhere(url.value) ? (
                <span className="backup-warning">{t("settings.backup.webdav_plain_http_warning")}</span>
              ) : (
                t("settings.backup.webdav_server_url_example")
              )
            }
            control={
              <Input
                data-setting="backup.webdav.url"
                spellCheck={false}
                autoComplete="off"
                placeholder={t("settings.backup.webdav_server_url_example")}
                value={url.value}
                onChange={(e) => url.onChange(e.target.value)}
                onFocus={url.onFocus}
                onBlur={url.onBlur}
              />
            }
          />
          <SettingsCardRow
            label={t("settings.backup.username")}
            control={
              <Input
                data-setting="backup.webdav.username"
                spellCheck={false}
                autoComplete="off"
                placeholder={t("settings.backup.username")}
                value={username.value}
                onChange={(e) => username.onChange(e.target.value)}
                onFocus={username.onFocus}
                onBlur={username.onBlur}
              />
            }
          />
          <SettingsCardRow
            label={t("settings.backup.password")}
            control={
              <Input
                ref={password}
                type="password"
                data-setting="backup.webdav.password"
                autoComplete="off"
                placeholder={t("settings.backup.password")}
                onBlur={() => commitFields()}
              />
            }
          />
          <SettingsCardRow
            label={t("settings.backup.webdav_auto_sync_label")}
            description={t("settings.backup.webdav_auto_sync_desc")}
            control={<Toggle checked={autoSync === true} disabled={busy} onChange={switchAutoSync} />}
          />
          <div className="backup-actions">
            <Button variant="secondary" disabled={busy} onClick={() => void testConnection()}>
              {t("settings.backup.test_connection")}
            </Button>
            <Button variant="primary" disabled={busy || syncing} onClick={() => void syncNow()}>
              {t("settings.backup.webdav_sync_now")}
            </Button>
            <Button variant="secondary" disabled={busy} onClick={() => void webdavBackup()}>
              {t("settings.backup.backup_to")}
            </Button>
            <Button variant="secondary" disabled={busy} onClick={() => restore((m) => service().restoreFromWebDAV(m))}>
              {t("settings.backup.resume_music_sheet")}
            </Button>
          </div>
          {hint ? (
            <p className="backup-hint" data-phase={status.phase}>
              {hint}
            </p>
          ) : null}
        </>
      )}
    </SettingsCard>
  );
}

function trimmedUrl(): string {
  const value: unknown = appConfig().getSetting("backup.webdav.url");
  return typeof value === "string" ? value.trim() : "";
}
