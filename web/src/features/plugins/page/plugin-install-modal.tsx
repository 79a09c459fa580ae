// Installing a source script: from an address (http only after the user
// agrees to an unencrypted download), from a file (the native dialog or a
// drop), or from pasted script text.
import { FileUp } from "lucide-react";
import { useRef, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { useRequiredPageService } from "@/shared/services";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, Input, TabBar } from "@/shared/ui/controls";
import { ConfirmModal, Modal } from "@/shared/ui/dialogs";
import { showToast, type RegisteredModalProps, type ModalPropsOf } from "@/shared/ui/overlays";
import { cx } from "@/shared/ui/cx";
import { pluginFailureReason } from "./failure-text";
import type { PluginOperationResult } from "../model/types";
import { useNativeFileDrops } from "./native-drops";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    PluginInstallModal: ModalPropsOf<typeof PluginInstallModal>;
  }
}

type Tab = "network" | "local" | "code";
const SCRIPT_TYPES = new Set(["text/javascript", "application/javascript", "application/x-javascript"]);

/** The first dropped file that is a script by type or by its ".js" name. */
export function droppedScript(files: ArrayLike<File>): File | undefined {
  return Array.from(files).find((file) => SCRIPT_TYPES.has(file.type) || file.name.toLowerCase().endsWith(".js"));
}

/** The first dropped path with a ".js" name. */
export function droppedScriptPath(paths: readonly string[]): string | undefined {
  return paths.find((path) => path.toLowerCase().endsWith(".js"));
}

/** The address the address tab accepts: an http(s) address whose path ends with ".js". */
export function scriptAddress(text: string): URL | null {
  try {
    const url = new URL(text.trim());
    return (url.protocol === "http:" || url.protocol === "https:") && url.pathname.toLowerCase().endsWith(".js")
      ? url
      : null;
  } catch {
    return null;
  }
}

export function PluginInstallModal({ close }: RegisteredModalProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>("network");
  const [address, setAddress] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [dragDepth, setDragDepth] = useState(0);
  const nativeDrops = useNativeFileDrops();
  const closed = useRef(false);
  // The http address waiting for the user's consent, and whether it was given.
  const [insecure, setInsecure] = useState<string | null>(null);
  const agreed = useRef(false);

  const finish = (result: PluginOperationResult) => {
    if (result.success) {
      // The new script becomes the source in use: the toast says so.
      showToast(t("plugin.install_successfully"), { description: t("plugin.installed_made_active") });
      closed.current = true;
      close();
    } else {
      showToast(
        `${t("plugin.install_failed")}: ${pluginFailureReason(result.message, (key, values) => t(key, values))}`,
        {
          type: "warn",
        },
      );
    }
  };
  const run = async (install: () => Promise<PluginOperationResult>) => {
    setBusy(true);
    try {
      finish(await install());
    } catch (error) {
      finish({ success: false, message: error instanceof Error ? error.message : undefined });
    } finally {
      if (!closed.current) setBusy(false);
    }
  };
  const plugins = useRequiredPageService("plugin-client");
  const warnJs = () => showToast(t("plugin.error_hint_plugin_should_end_with_js_or_json"), { type: "warn" });

  const installAddress = async () => {
    const url = scriptAddress(address);
    if (!url) return warnJs();
    const text = address.trim();
    if (url.protocol === "http:") {
      agreed.current = false;
      setInsecure(text);
      return;
    }
    return run(() => plugins.installPlugin(text));
  };

  const chooseFile = async () => {
    const answer = await systemUtilClient().showOpenDialog({
      title: t("plugin.choose_plugin"),
      buttonLabel: t("plugin.install"),
      filters: [{ name: t("plugin.qirvo_player_plugin"), extensions: ["js"] }],
      properties: ["openFile"],
    });
    const path = answer.filePaths[0];
    if (!answer.canceled && path) await run(() => plugins.installPlugin(path));
  };

  const onDrop = async (event: DragEvent) => {
    event.preventDefault();
    setDragDepth(0);
    if (busy) return;
    const file = droppedScript(event.dataTransfer.files);
    if (file) return run(async () => plugins.installPluginFromCode(await file.text()));
    // A file manager's drop: the files reach the page only as the shell's
    // paths, and install like a file chosen in the dialog.
    const fromOutside = event.dataTransfer.files.length === 0 && event.dataTransfer.types.includes("text/uri-list");
    const path = fromOutside ? droppedScriptPath(await nativeDrops.take()) : undefined;
    if (!path) return warnJs();
    await run(() => plugins.installPlugin(path));
  };

  const submit = () => {
    if (tab === "network") void installAddress();
    else if (tab === "code") void run(() => plugins.installPluginFromCode(code));
  };
  const canSubmit = tab === "network" ? address.trim() !== "" : tab === "code" ? code.trim() !== "" : false;

  const answerInsecure = () => {
    const text = insecure;
    setInsecure(null);
    if (text && agreed.current) void run(() => plugins.installPlugin(text, { allowInsecure: true }));
  };
  const closable = !busy;

  // The consent stands in for the install dialog until it is answered; the
  // dialog's own state (the address) stays with this component.
  if (insecure !== null) {
    return (
      <ConfirmModal
        close={answerInsecure}
        title="使用未加密的链接安装"
        message={`「${insecure}」使用未加密的 http 连接，脚本在传输中可能被篡改。`}
        description="确定仍要从这个链接安装插件吗？"
        confirmText={t("plugin.install")}
        onConfirm={() => {
          agreed.current = true;
        }}
      />
    );
  }

  return (
    <Modal
      open
      onClose={() => closable && close()}
      closeOnBackdrop={closable}
      closeOnEscape={closable}
      title={t("plugin.install_plugin")}
      size="md"
      className="p-plugin-install"
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("common.cancel")}
          </Button>
          {tab !== "local" ? (
            <Button loading={busy} disabled={!canSubmit} onClick={submit}>
              {t("plugin.install")}
            </Button>
          ) : null}
        </>
      }
    >
      <TabBar
        items={[
          { key: "network", label: t("plugin.network_install") },
          { key: "local", label: t("plugin.local_install") },
          { key: "code", label: "粘贴代码" },
        ]}
        activeKey={tab}
        onChange={(key) => setTab(key as Tab)}
      />
      <div className="p-plugin-install__body">
        {tab === "network" ? (
          <>
            <Input
              autoFocus
              placeholder={t("plugin.paste_plugin_url")}
              value={address}
              disabled={busy}
              onChange={(event) => setAddress(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && canSubmit && !busy) submit();
              }}
            />
            <p className="p-plugin-install__hint">{t("plugin.supported_url_hint")}</p>
          </>
        ) : null}
        {tab === "local" ? (
          <button
            type="button"
            className={cx("p-plugin-install__drop", dragDepth > 0 && "is-over")}
            disabled={busy}
            onClick={() => void chooseFile()}
            onDragEnter={(event) => {
              event.preventDefault();
              setDragDepth((depth) => depth + 1);
            }}
            onDragLeave={() => setDragDepth((depth) => Math.max(0, depth - 1))}
            onDragOver={(event) => event.preventDefault()}
            onDrop={(event) => void onDrop(event)}
          >
            <FileUp aria-hidden />
            <span className="p-plugin-install__drop-title">{t("plugin.drag_or_select_file")}</span>
            <span className="p-plugin-install__hint">{t("plugin.supported_formats")}</span>
          </button>
        ) : null}
        {tab === "code" ? (
          <textarea
            className="p-plugin-install__code"
            spellCheck={false}
            placeholder="粘贴洛雪插件脚本的全部内容"
            value={code}
            disabled={busy}
            onChange={(event) => setCode(event.target.value)}
          />
        ) : null}
      </div>
    </Modal>
  );
}
