// What the theme page does with packs: choosing one, installing archives the
// user picks and uninstalling one after asking, each with its toast.
import { i18nClient } from "@/shared/i18n/i18n-service";
import { systemUtilClient } from "@/shared/system/clients";
import { showModal, showToast } from "@/shared/ui/overlays";
import type { ThemePack } from "../model/theme-pack";
import { ThemePackTooLargeError } from "../service/themepack-service";
import { themePackClient } from "../client/theme-pack-client";

export const t = (key: string, options?: Record<string, unknown>) => i18nClient().t(key, options);

export function failureReason(error: unknown, fallback: string): string {
  if (error instanceof ThemePackTooLargeError) return t("theme.pack_too_large");
  return fallback;
}

export function confirmUninstall(pack: ThemePack): void {
  showModal("ConfirmModal", {
    title: t("theme.uninstall_theme"),
    message: t("theme.confirm_uninstall_message", { name: pack.name }),
    confirmDanger: true,
    onConfirm: async () => {
      try {
        await themePackClient().uninstallThemePack(pack);
        showToast(t("theme.uninstall_theme_success", { name: pack.name }));
      } catch {
        showToast(t("theme.uninstall_theme_fail", { reason: "unknown" }), { type: "warn" });
      }
    },
  });
}

export async function selectPack(pack: ThemePack | null): Promise<void> {
  try {
    await themePackClient().selectTheme(pack);
  } catch (error) {
    showToast(t("theme.install_theme_fail", { reason: failureReason(error, "unknown") }), { type: "warn" });
    throw error;
  }
}

export async function installArchives(): Promise<void> {
  const result = await systemUtilClient().showOpenDialog({
    filters: [
      { name: t("theme.qirvo_player_theme"), extensions: ["mftheme", "zip"] },
      { name: t("theme.all_files"), extensions: ["*"] },
    ],
    properties: ["openFile", "multiSelections"],
  });
  if (result.canceled) return;
  for (const path of result.filePaths) {
    try {
      const pack = await themePackClient().installThemePack(path);
      if (pack) showToast(t("theme.install_theme_success", { name: pack.name }));
      else showToast(t("theme.install_theme_fail", { reason: "invalid" }), { type: "warn" });
    } catch (error) {
      showToast(t("theme.install_theme_fail", { reason: failureReason(error, "unknown") }), { type: "warn" });
    }
  }
}
