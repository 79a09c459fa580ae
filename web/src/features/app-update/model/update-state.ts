// What the main window keeps of updates between its parts: the release the
// start-up check found (the sidebar's badge) and the version the user chose
// to skip.
import { atom } from "jotai";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS } from "@/shared/store/local-keys";
import type { PendingUpdate } from "./update-types";

/** The update the start-up check found, or null; the update dialog clears it. */
export const availableUpdateAtom = atom<PendingUpdate | null>(null);

export function skippedVersion(): string | null {
  const value = LocalJsonStorage.get(LOCAL_KEYS.skipVersion);
  return typeof value === "string" && value !== "" ? value : null;
}
