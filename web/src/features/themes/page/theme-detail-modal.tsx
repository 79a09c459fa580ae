// The theme dialog: a pack's preview, author and description, with the
// buttons to use or download it.
import { Download, Palette } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { systemUtilClient } from "@/shared/system/clients";
import { Button } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import type { RegisteredModalProps } from "@/shared/ui/overlays";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    ThemeDetailModal: ThemeDetailProps;
  }
}

export interface ThemeDetailProps {
  name: string;
  author?: string;
  authorUrl?: string;
  description?: string;
  version?: string;
  preview?: string;
  onInstall?: () => Promise<unknown> | unknown;
  installLabel?: string;
  needsDownload?: boolean;
  onDownloadOnly?: () => Promise<unknown> | unknown;
  downloadOnlyLabel?: string;
}

export function ThemeDetailModal({
  close,
  name,
  author,
  authorUrl,
  description,
  version,
  preview,
  onInstall,
  installLabel,
  needsDownload = false,
  onDownloadOnly,
  downloadOnlyLabel,
}: RegisteredModalProps<ThemeDetailProps>) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState<"install" | "download" | null>(null);
  const [loaded, setLoaded] = useState(false);
  const run = async (which: "install" | "download", action: (() => unknown) | undefined) => {
    setBusy(which);
    try {
      await action?.();
      close();
    } catch {
      // The action reported its failure; the dialog stays open.
    } finally {
      setBusy(null);
    }
  };
  const subtitle =
    author || version ? (
      <span className="theme-detail__subtitle">
        {author ? (
          authorUrl ? (
            <a
              href="#"
              onClick={(event) => {
                event.preventDefault();
                systemUtilClient().openExternal(authorUrl);
              }}
            >
              {author}
            </a>
          ) : (
            author
          )
        ) : null}
        {author && version ? " · " : null}
        {version ? `v${version}` : null}
      </span>
    ) : undefined;
  let picture: ReactNode;
  if (preview?.startsWith("#")) picture = <div className="theme-detail__look" style={{ background: preview }} />;
  else if (preview)
    picture = (
      <div className="theme-detail__look">
        {!loaded ? <span className="theme-detail__spinner spin" aria-hidden /> : null}
        <img src={preview} alt="" onLoad={() => setLoaded(true)} />
      </div>
    );
  else picture = <div className="theme-detail__look theme-card__look--fallback" />;
  return (
    <Modal
      open
      onClose={close}
      size="md"
      title={name}
      subtitle={subtitle}
      footer={
        <>
          {onDownloadOnly && downloadOnlyLabel ? (
            <Button
              variant="secondary"
              icon={<Download />}
              loading={busy === "download"}
              disabled={busy === "install"}
              onClick={() => void run("download", onDownloadOnly)}
            >
              {downloadOnlyLabel}
            </Button>
          ) : null}
          <Button
            variant="primary"
            icon={needsDownload ? <Download /> : <Palette />}
            loading={busy === "install"}
            disabled={busy === "download"}
            onClick={() => void run("install", onInstall)}
          >
            {installLabel ?? t("theme.use_theme")}
          </Button>
        </>
      }
    >
      <div className="theme-detail">
        {picture}
        {description ? <p className="theme-detail__description">{description}</p> : null}
      </div>
    </Modal>
  );
}
