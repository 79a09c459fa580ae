// The two theme menus: an installed pack's and a store entry's.
import { Download, Palette, Trash2 } from "lucide-react";
import { systemUtilClient } from "@/shared/system/clients";
import { showModal, type ContextMenuItem } from "@/shared/ui/overlays";
import type { ThemePack } from "../model/theme-pack";
import { confirmUninstall, selectPack, t } from "./pack-actions";
import type { ThemeDetailProps } from "./theme-detail-modal";

declare module "@/shared/ui/overlays" {
  interface ContextMenuContextMap {
    LocalThemeMenu: { pack: ThemePack };
    RemoteThemeMenu: ThemeDetailProps;
  }
}

export function localThemeMenu({ pack }: { pack: ThemePack }): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (pack.authorUrl)
    items.push({
      id: "author",
      label: t("theme.view_author"),
      onClick: () => systemUtilClient().openExternal(pack.authorUrl as string),
    });
  items.push({
    id: "preview",
    label: t("theme.preview"),
    onClick: () =>
      showModal("ThemeDetailModal", {
        name: pack.name,
        author: pack.author,
        authorUrl: pack.authorUrl,
        description: pack.description,
        version: pack.version,
        preview: pack.preview ?? pack.thumb,
        onInstall: () => selectPack(pack),
        installLabel: t("theme.use_theme"),
      }),
  });
  if (!pack.builtin) {
    items.push({ type: "separator" });
    items.push({
      id: "uninstall",
      label: t("theme.uninstall_theme"),
      danger: true,
      icon: <Trash2 />,
      onClick: () => confirmUninstall(pack),
    });
  }
  return items;
}

export function remoteThemeMenu(props: ThemeDetailProps): ContextMenuItem[] {
  const needsDownload = props.needsDownload ?? props.onDownloadOnly !== undefined;
  const downloadOnlyLabel = props.downloadOnlyLabel ?? t("theme.download_only");
  const items: ContextMenuItem[] = [];
  if (props.authorUrl)
    items.push({
      id: "author",
      label: t("theme.view_author"),
      onClick: () => systemUtilClient().openExternal(props.authorUrl as string),
    });
  items.push({
    id: "preview",
    label: t("theme.preview"),
    onClick: () => showModal("ThemeDetailModal", { ...props, needsDownload, downloadOnlyLabel }),
  });
  items.push({ type: "separator" });
  items.push({
    id: "install",
    label: props.installLabel ?? t("theme.use_theme"),
    icon: needsDownload ? <Download /> : <Palette />,
    onClick: () => void Promise.resolve(props.onInstall?.()).catch(() => {}),
  });
  if (props.onDownloadOnly)
    items.push({
      id: "download",
      label: downloadOnlyLabel,
      icon: <Download />,
      onClick: () => void Promise.resolve(props.onDownloadOnly?.()).catch(() => {}),
    });
  return items;
}
