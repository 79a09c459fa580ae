// The dialogs and menus the main window registers at load. Dialogs of later
// features join the same registry under their names.
import { AddMusicToSheetModal, CreateSheetModal, RenameSheetModal, ScanFolderModal } from "@/features/library-pages";
import { BackupProgressModal } from "@/features/backup";
import { ThemeDetailModal, localThemeMenu, remoteThemeMenu } from "@/features/themes";
import { ConfirmModal, TextModal } from "@/shared/ui/dialogs";
import { SearchLyricModal } from "@/features/lyrics";
import { LegacyMigrationModal } from "@/features/library-import";
import {
  PluginDescriptionModal,
  PluginImportModal,
  PluginInstallModal,
  PluginSourceRedirectModal,
  PluginUserVariableModal,
} from "@/features/plugins";
import { UpdateModal } from "@/features/app-update";
import { registerContextMenus, registerModals } from "@/shared/ui/overlays";
import { localSheetMenu, musicItemMenu, starredSheetMenu } from "@/shared/ui/song-menus";

export function registerMainWindowOverlays(): void {
  registerModals({
    ConfirmModal,
    TextModal,
    SearchLyricModal,
    AddMusicToSheetModal,
    CreateSheetModal,
    RenameSheetModal,
    ScanFolderModal,
    BackupProgressModal,
    ThemeDetailModal,
  });
  registerModals({
    PluginInstallModal,
    PluginImportModal,
    PluginDescriptionModal,
    PluginUserVariableModal,
    PluginSourceRedirectModal,
    LegacyMigrationModal,
    UpdateModal,
  });
  registerContextMenus({
    MusicItemMenu: musicItemMenu,
    StarredSheetMenu: starredSheetMenu,
    LocalSheetMenu: localSheetMenu,
    LocalThemeMenu: localThemeMenu,
    RemoteThemeMenu: remoteThemeMenu,
  });
}
