// What the settings feature offers the main window's composition.
export { SettingsPage, type SettingsSections } from "./SettingsPage";
export { CustomizeSection } from "./sections/CustomizeSection";
export { GeneralSection } from "./sections/GeneralSection";
export { NetworkSection } from "./sections/NetworkSection";
export { PlaybackSection, type RadioFacetLabels, type RadioFacetsLoader } from "./sections/PlaybackSection";
export { PluginSection } from "./sections/PluginSection";
