// What the shortcuts feature offers the main window's composition.
export { ShortcutService } from "./shortcut-service";
export { ShortcutsSection } from "./shortcuts-section";
