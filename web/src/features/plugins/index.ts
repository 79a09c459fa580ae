// What the plugins feature offers the window's composition.
export { PluginManager } from "./manager/plugin-manager";
export { installPluginManagerBridge } from "./service/plugin-manager-bridge";
export { createShellPluginClient } from "./service/plugin-client-service";
export { classifyFailure } from "./model/failure";
export { usePlatformDisplayName } from "./client/plugin-client";
export type { BuiltinPlugin, BuiltinPluginRegistration, PluginManagerService } from "./model/types";
export type { PluginManagerClient } from "./client/client-types";
export { PluginManagerPage } from "./page/plugin-manager-page";
export { PluginInstallModal } from "./page/plugin-install-modal";
export { PluginImportModal } from "./page/plugin-import-modal";
export { PluginDescriptionModal } from "./page/plugin-description-modal";
export { PluginSourceRedirectModal, PluginUserVariableModal } from "./page/plugin-settings-modals";
export { runPluginPostBootTasks } from "./page/post-boot";
export type { LxPlaylistReader } from "./page/ports";
/** The plugin page and dialogs, each loaded with its own script when first shown. */
export const loadPluginManagerPage = async () => (await import("./page/plugin-manager-page")).PluginManagerPage;
export const loadPluginInstallModal = async () => (await import("./page/plugin-install-modal")).PluginInstallModal;
export const loadPluginImportModal = async () => (await import("./page/plugin-import-modal")).PluginImportModal;
export const loadPluginDescriptionModal = async () =>
  (await import("./page/plugin-description-modal")).PluginDescriptionModal;
export const loadPluginSettingsModals = () => import("./page/plugin-settings-modals");
