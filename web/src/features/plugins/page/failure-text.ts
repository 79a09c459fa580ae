// What a person reads for a failed plugin call or operation: every failure
// code has its text, and the plugin manager's own reasons read in Chinese.
import { classifyFailure, isLxFailureCode, type LxFailure } from "../model/failure";

type Text = (key: string, values?: Record<string, unknown>) => string;

/** The plugin manager's reasons (its answers' messages) and their texts. */
const OPERATION_TEXTS: Readonly<Record<string, string>> = {
  "Empty plugin path": "plugin.failure.empty_path",
  "Insecure plugin address (http) needs confirmation": "plugin.failure.insecure_address",
  "Unable to read plugin file": "plugin.failure.unreadable_file",
  "Empty plugin code": "plugin.failure.empty_code",
  "Plugin already installed": "plugin.failure.already_installed",
  "Unable to write plugin file": "plugin.failure.unwritable_file",
  "Failed to parse plugin": "plugin.invalid_plugin",
  "Plugin not found": "plugin.failure.not_found",
  "Failed to parse new plugin version": "plugin.invalid_plugin",
  "Plugin changed while updating": "plugin.failure.changed_while_updating",
};

/** A failure record as text. */
export function failureText(failure: LxFailure, text: Text): string {
  if (failure.code === "http-status")
    return failure.status !== undefined
      ? text("plugin.source_check_http_status", { status: failure.status })
      : text("plugin.failure.http-status");
  return text(`plugin.failure.${failure.code}`);
}

/**
 * The reason of a failed operation or call as a person reads it: a bare
 * failure code (or "HTTP 404") as its failure's text, a reason of the plugin
 * manager in Chinese, any other message (a helper's own text) unchanged, and
 * none at all as "无效插件".
 */
export function pluginFailureReason(error: unknown, text: Text): string {
  const message = (error instanceof Error ? error.message : typeof error === "string" ? error : "").trim();
  if (!message) return text("plugin.invalid_plugin");
  if (isLxFailureCode(message) || /^HTTP [1-5]\d\d$/.test(message)) return failureText(classifyFailure(error), text);
  if (/^Existing version .+ > .+$/.test(message)) return text("plugin.failure.newer_installed");
  const key = OPERATION_TEXTS[message];
  return key ? text(key) : message;
}
