// What the app-update feature offers the main window: the update dialog, the
// about section, the check after start-up and the release it found.
export { UpdateModal } from "./dialog/update-modal";
export { AboutSettingsSection } from "./about/about-settings-section";
export { checkUpdateAfterStart } from "./model/check-after-start";
export { availableUpdateAtom } from "./model/update-state";
export type { PendingUpdate, PlaybackPosition, UpdateCheckResult, UpdateProgress } from "./model/update-types";
/** The update dialog, loaded with its own script when first shown. */
export const loadUpdateModal = async () => (await import("./dialog/update-modal")).UpdateModal;
