// Copying a text to the system clipboard with an honest toast.
import { i18nClient } from "../i18n/i18n-service";
import { showToast } from "./overlays";

/** Writes `text`; "已复制" only when the write succeeded, a warning otherwise. */
export async function copyToClipboard(
  text: string,
  clipboard: Pick<Clipboard, "writeText"> | undefined = globalThis.navigator?.clipboard,
): Promise<boolean> {
  try {
    if (!clipboard) throw new Error("clipboard unavailable");
    await clipboard.writeText(text);
  } catch (error) {
    console.warn("[clipboard] write failed:", error);
    showToast(i18nClient().t("diagnostics.action_failed"), { type: "warn" });
    return false;
  }
  showToast(i18nClient().t("common.copied"));
  return true;
}
