// The dialogs that create and rename local sheets and add songs to one.
import { useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Heart, ListMusic, Plus } from "lucide-react";
import { FAVORITE_SHEET_ID, type MusicItem } from "@/shared/music/records";
import { Button, Input } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import { Artwork } from "@/shared/ui/media";
import { showModal, showToast, type RegisteredModalProps, type ModalPropsOf } from "@/shared/ui/overlays";
import { sheetPages } from "./ports";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    AddMusicToSheetModal: ModalPropsOf<typeof AddMusicToSheetModal>;
    CreateSheetModal: ModalPropsOf<typeof CreateSheetModal>;
    RenameSheetModal: ModalPropsOf<typeof RenameSheetModal>;
  }
}

const MAX_TITLE = 120;

export function AddMusicToSheetModal({
  close,
  musicItems = [],
  suggestedName,
}: RegisteredModalProps<{ musicItems?: MusicItem[]; suggestedName?: string }>) {
  const { t } = useTranslation();
  const port = sheetPages();
  const sheets = port.useSheetList();
  const titleOf = (id: string, title: string) =>
    id === FAVORITE_SHEET_ID ? t("media.default_favorite_sheet_name") : title;
  const ordered = [
    ...sheets.filter((sheet) => sheet.id === FAVORITE_SHEET_ID),
    ...sheets.filter((sheet) => sheet.id !== FAVORITE_SHEET_ID),
  ];
  return (
    <Modal
      open
      onClose={close}
      title={t("playlist.add_to_sheet_menu")}
      subtitle={t("playlist.selected_count", { count: musicItems.length })}
    >
      <div className="lib-row-list">
        <button
          type="button"
          className="lib-row"
          onClick={() => {
            close();
            showModal("CreateSheetModal", { initMusicItems: musicItems, suggestedName });
          }}
        >
          <Plus />
          <span className="lib-row__main">{t("playlist.create_sheet")}</span>
        </button>
        {ordered.map((sheet) => {
          const title = titleOf(sheet.id, sheet.title);
          return (
            <button
              key={sheet.id}
              type="button"
              className="lib-row"
              onClick={() => {
                port.addMusicToSheet(musicItems, sheet.id);
                showToast(t("playlist.added_to_sheet", { sheet: title }));
                close();
              }}
            >
              <Artwork
                src={sheet.artwork || sheet.latestArtwork}
                size="auto"
                rounded="sm"
                className="lib-row__art"
                fallback={
                  <span className="lib-row__art-icon">
                    {sheet.id === FAVORITE_SHEET_ID ? <Heart /> : <ListMusic />}
                  </span>
                }
              />
              <span className="lib-row__main">
                <span className="lib-row__title">{title}</span>
              </span>
              <span className="lib-row__count">{t("local_music.song_count", { count: sheet.worksNum })}</span>
            </button>
          );
        })}
        {ordered.length === 0 ? <p className="lib-hint">{t("status.hint_empty")}</p> : null}
      </div>
    </Modal>
  );
}

function onEnter(action: () => void) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) action();
  };
}

export function CreateSheetModal({
  close,
  initMusicItems,
  suggestedName,
}: RegisteredModalProps<{ initMusicItems?: MusicItem[]; suggestedName?: string }>) {
  const { t } = useTranslation();
  const [title, setTitle] = useState((suggestedName ?? "").slice(0, MAX_TITLE));
  const [busy, setBusy] = useState(false);
  const enabled = title.trim() !== "" && !busy;
  const create = async () => {
    if (!enabled) return;
    setBusy(true);
    try {
      const port = sheetPages();
      const sheet = await port.addSheet(title.trim());
      if (initMusicItems?.length) port.addMusicToSheet(initMusicItems, sheet.id);
      close();
    } catch {
      showToast(t("playlist.create_failed"), { type: "warn" });
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      size="sm"
      onClose={() => !busy && close()}
      closeOnBackdrop={!busy}
      closeOnEscape={!busy}
      title={t("playlist.create_sheet")}
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!enabled && !busy} loading={busy} onClick={() => void create()}>
            {t("common.create")}
          </Button>
        </>
      }
    >
      <Input
        autoFocus
        allowClear
        maxLength={MAX_TITLE}
        placeholder={t("playlist.create_placeholder")}
        value={title}
        onChange={(event) => setTitle(event.target.value)}
        onKeyDown={onEnter(() => void create())}
      />
    </Modal>
  );
}

export function RenameSheetModal({
  close,
  sheetId,
  currentTitle = "",
}: RegisteredModalProps<{ sheetId: string; currentTitle?: string }>) {
  const { t } = useTranslation();
  const [title, setTitle] = useState(currentTitle.slice(0, MAX_TITLE));
  const [busy, setBusy] = useState(false);
  const trimmed = title.trim();
  const enabled = trimmed !== "" && trimmed !== currentTitle && !busy;
  const rename = async () => {
    if (!enabled) return;
    setBusy(true);
    try {
      await sheetPages().updateSheet(sheetId, { title: trimmed });
      close();
    } catch {
      showToast(t("playlist.rename_failed"), { type: "warn" });
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      size="sm"
      onClose={close}
      title={t("playlist.rename_sheet")}
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!enabled && !busy} loading={busy} onClick={() => void rename()}>
            {t("common.confirm")}
          </Button>
        </>
      }
    >
      <Input
        autoFocus
        allowClear
        maxLength={MAX_TITLE}
        placeholder={t("playlist.rename_sheet")}
        value={title}
        onChange={(event) => setTitle(event.target.value)}
        onKeyDown={onEnter(() => void rename())}
      />
    </Modal>
  );
}
