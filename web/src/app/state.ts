// Shared interface state the main window owns.
import { atom } from "jotai";

/** Whether the full-screen player is open. */
export const musicDetailOpenAtom = atom(false);
