// What the plugins feature offers the window's composition.
export { PluginManager } from "./manager/plugin-manager";
export { installPluginManagerBridge } from "./services/plugin-manager-bridge";
export { createShellPluginClient } from "./services/plugin-client-service";
export { classifyFailure } from "./model/failure";
export { usePlatformDisplayName } from "./client/plugin-client";
export type { BuiltinPlugin, BuiltinPluginRegistration, PluginManagerService } from "./model/types";
export type { PluginManagerClient } from "./client/client-types";
export { PluginManagerPage } from "./pages/PluginManagerPage";
export { PluginInstallModal } from "./pages/PluginInstallModal";
export { PluginImportModal } from "./pages/PluginImportModal";
export { PluginDescriptionModal } from "./pages/PluginDescriptionModal";
export { PluginSourceRedirectModal, PluginUserVariableModal } from "./pages/PluginSettingsModals";
export { runPluginPostBootTasks } from "./pages/post-boot";
export type { LxPlaylistReader } from "./pages/ports";
/** The plugin page and dialogs, each loaded with its own script when first shown. */
export const loadPluginManagerPage = async () => (await import("./pages/PluginManagerPage")).PluginManagerPage;
export const loadPluginInstallModal = async () => (await import("./pages/PluginInstallModal")).PluginInstallModal;
export const loadPluginImportModal = async () => (await import("./pages/PluginImportModal")).PluginImportModal;
export const loadPluginDescriptionModal = async () =>
  (await import("./pages/PluginDescriptionModal")).PluginDescriptionModal;
export const loadPluginSettingsModals = () => import("./pages/PluginSettingsModals");
