// What the app-update feature offers the main window: the update dialog, the
// about section, the check after start-up and the release it found.
export { UpdateModal } from "./dialog/UpdateModal";
export { AboutSettingsSection } from "./about/AboutSettingsSection";
export { checkUpdateAfterStart } from "./model/check-after-start";
export { availableUpdateAtom } from "./model/update-state";
export type { PendingUpdate, PlaybackPosition, UpdateCheckResult, UpdateProgress } from "./model/update-types";
/** The update dialog, loaded with its own script when first shown. */
export const loadUpdateModal = async () => (await import("./dialog/UpdateModal")).UpdateModal;
