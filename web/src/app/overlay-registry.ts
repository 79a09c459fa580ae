// The dialogs and menus the main window registers at load. Dialogs of later
// features join the same registry under their names. Only the ones any first
// screen uses come with the shell; the others are later parts, fetched after
// start (the theme page's dialog and menus arrive with that page).
import { loadScanFolderModal, loadSheetModals } from "@/features/library-pages";
import { loadBackupProgressModal } from "@/features/backup";
import { loadThemePage } from "@/features/themes";
import { ConfirmModal, TextModal } from "@/shared/ui/dialogs";
import { loadSearchLyricModal } from "@/features/lyrics";
import { LegacyMigrationModal } from "@/features/library-import";
import {
  loadPluginDescriptionModal,
  loadPluginImportModal,
  loadPluginInstallModal,
  loadPluginSettingsModals,
} from "@/features/plugins";
import { loadUpdateModal } from "@/features/app-update";
import { registerContextMenus, registerModals } from "@/shared/ui/overlays";
import { localSheetMenu, musicItemMenu, starredSheetMenu } from "@/shared/ui/song-menus";
import { laterComponent, laterPart } from "./later-parts";

/** The theme page's script; its dialog and menus are registered once it has loaded. */
export const themePage = laterPart(async () => {
  const page = await loadThemePage();
  registerModals({ ThemeDetailModal: page.ThemeDetailModal });
  registerContextMenus({ LocalThemeMenu: page.localThemeMenu, RemoteThemeMenu: page.remoteThemeMenu });
  return page;
});

export function registerMainWindowOverlays(): void {
  registerModals({
    ConfirmModal,
    TextModal,
    SearchLyricModal: laterComponent(loadSearchLyricModal),
    AddMusicToSheetModal: laterComponent(async () => (await loadSheetModals()).AddMusicToSheetModal),
    CreateSheetModal: laterComponent(async () => (await loadSheetModals()).CreateSheetModal),
    RenameSheetModal: laterComponent(async () => (await loadSheetModals()).RenameSheetModal),
    ScanFolderModal: laterComponent(loadScanFolderModal),
    BackupProgressModal: laterComponent(loadBackupProgressModal),
  });
  registerModals({
    PluginInstallModal: laterComponent(loadPluginInstallModal),
    PluginImportModal: laterComponent(loadPluginImportModal),
    PluginDescriptionModal: laterComponent(loadPluginDescriptionModal),
    PluginUserVariableModal: laterComponent(async () => (await loadPluginSettingsModals()).PluginUserVariableModal),
    PluginSourceRedirectModal: laterComponent(async () => (await loadPluginSettingsModals()).PluginSourceRedirectModal),
    LegacyMigrationModal,
    UpdateModal: laterComponent(loadUpdateModal),
  });
  registerContextMenus({
    MusicItemMenu: musicItemMenu,
    StarredSheetMenu: starredSheetMenu,
    LocalSheetMenu: localSheetMenu,
  });
}
