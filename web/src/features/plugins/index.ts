// What the plugins feature offers the window's composition.
export { PluginManager } from "./manager/plugin-manager";
export { installPluginManagerBridge } from "./services/plugin-manager-bridge";
export { createShellPluginClient } from "./services/plugin-client-service";
export { classifyFailure } from "./model/failure";
export type { BuiltinPlugin, BuiltinPluginRegistration, PluginManagerService } from "./model/types";
export type { PluginManagerClient } from "./client/client-types";
export { PluginManagerPage } from "./pages/PluginManagerPage";
export { PluginInstallModal } from "./pages/PluginInstallModal";
export { PluginImportModal } from "./pages/PluginImportModal";
export { PluginDescriptionModal } from "./pages/PluginDescriptionModal";
export { PluginSourceRedirectModal, PluginUserVariableModal } from "./pages/PluginSettingsModals";
export { runPluginPostBootTasks } from "./pages/post-boot";
export type { LxPlaylistReader } from "./pages/ports";
