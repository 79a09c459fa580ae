// What the settings feature offers the main window's composition.
export { SettingsPage, type SettingsSections } from "./settings-page";
export { CustomizeSection } from "./section/customize-section";
export { GeneralSection } from "./section/general-section";
export { NetworkSection } from "./section/network-section";
export { PlaybackSection, type RadioFacetLabels, type RadioFacetsLoader } from "./section/playback-section";
export { PluginSection } from "./section/plugin-section";
