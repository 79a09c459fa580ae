// Shared interface state the main window owns.
import { atom } from "jotai";

/** The update the start-up check found (set only by that check), or null. */
export const availableUpdateAtom = atom<{ version: string; [field: string]: unknown } | null>(null);

/** Whether the full-screen player is open. */
export const musicDetailOpenAtom = atom(false);
