// A script's description. A click on a link never navigates the window: an
// absolute http(s) link opens with the system's handler, any other does nothing.
import { useMemo, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { systemUtilClient } from "@/shared/system/clients";
import { Button } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import type { RegisteredModalProps, ModalPropsOf } from "@/shared/ui/overlays";
import type { PluginDelegate } from "../model/types";
import { descriptionHtml } from "./description-html";
import { openableLink } from "./source-actions";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    PluginDescriptionModal: ModalPropsOf<typeof PluginDescriptionModal>;
  }
}

function onLinkClick(event: MouseEvent<HTMLDivElement>): void {
  const anchor = (event.target as Element).closest?.("a");
  if (!anchor) return;
  event.preventDefault();
  if (event.type !== "click") return;
  const href = openableLink(anchor.getAttribute("href"));
  if (href) systemUtilClient().openExternal(href);
}

export function PluginDescriptionModal({ close, plugin }: RegisteredModalProps<{ plugin: PluginDelegate }>) {
  const { t } = useTranslation();
  const html = useMemo(() => (plugin?.description ? descriptionHtml(plugin.description) : ""), [plugin]);
  return (
    <Modal
      open
      onClose={close}
      size="lg"
      title={`${t("plugin.plugin_description")} · ${plugin?.platform ?? ""}`}
      footer={<Button onClick={close}>{t("common.confirm")}</Button>}
    >
      {html ? (
        <div
          className="p-plugin-description"
          onClick={onLinkClick}
          onAuxClick={onLinkClick}
          dangerouslySetInnerHTML={{ __html: html }}
        />
      ) : (
        <p className="modal__message">{t("plugin.no_description")}</p>
      )}
    </Modal>
  );
}
