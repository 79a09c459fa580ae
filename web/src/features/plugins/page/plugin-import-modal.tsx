// Bringing songs or a sheet in: through a source that can read a share link,
// or, for sheets, from an LX Music playlist file. The songs go on to the
// add-to-sheet dialog.
import { useAtomValue } from "jotai";
import { FileJson, Link2 } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { LOCAL_PLATFORM, type MusicItem } from "@/shared/music/records";
import { usePageService, useRequiredPageService } from "@/shared/services";
import { Button, Input } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import { closeModal, showModal, showToast, type RegisteredModalProps, type ModalPropsOf } from "@/shared/ui/overlays";
import { PLATFORM_DISPLAY_NAMES, pluginViews } from "../client/plugin-client";
import { classifyFailure, isLxFailureCode } from "../model/failure";
import { failureText } from "./failure-text";
import type { PluginDelegate } from "../model/types";
import type { LxPlaylistLike } from "./ports";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    PluginImportModal: ModalPropsOf<typeof PluginImportModal>;
  }
}

export type ImportMethod = "importMusicItem" | "importMusicSheet";

const METHOD_LABEL: Record<ImportMethod, string> = {
  importMusicItem: "plugin.method_import_music_item",
  importMusicSheet: "plugin.method_import_music_sheet",
};
const PLACEHOLDER: Record<ImportMethod, string> = {
  importMusicItem: "plugin.placeholder_import_music_item",
  importMusicSheet: "plugin.placeholder_import_music_sheet",
};

const platformName = (d: PluginDelegate) => d.platform;

function openAddToSheet(musicItems: MusicItem[], suggestedName?: string): void {
  closeModal("PluginImportModal");
  showModal("AddMusicToSheetModal", { musicItems, suggestedName });
}

/** The songs a method answered: a list, or one song taken as a list of one; null for no answer. */
export function importedSongs(answer: unknown): MusicItem[] | null {
  if (answer === null || answer === undefined) return null;
  if (Array.isArray(answer)) return answer as MusicItem[];
  if (typeof answer === "object") return [answer as MusicItem];
  return null;
}

/**
 * Why an import failed, as a person reads it: an error that carries only a
 * failure code (a helper's service answering HTTP 500 says "http-status")
 * gets that failure's text; any other message is shown as it is.
 */
export function importFailureReason(
  error: unknown,
  text: (key: string, values?: Record<string, unknown>) => string,
): string {
  const message = error instanceof Error ? error.message : String(error);
  return isLxFailureCode(message) ? failureText(classifyFailure(error), text) : message;
}

function LinkForm({ type, plugin, close }: { type: ImportMethod; plugin: PluginDelegate; close: () => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const client = useRequiredPageService("plugin-client");
  const hints = plugin.hints?.[type] ?? [];
  const submit = async () => {
    const input = text.trim();
    if (!input || busy) return;
    setBusy(true);
    try {
      const answer = await client.callPluginMethod({
        hash: plugin.hash,
        method: type,
        args: [input],
      });
      const songs = importedSongs(answer);
      if (songs === null) showToast(t("plugin.import_invalid_link"), { type: "warn" });
      else if (songs.length === 0) showToast(t("plugin.import_empty_result"), { type: "warn" });
      else return openAddToSheet(songs);
    } catch (error) {
      showToast(t("plugin.import_error", { reason: importFailureReason(error, (key, values) => t(key, values)) }), {
        type: "warn",
      });
    }
    setBusy(false);
  };
  return (
    <Modal
      open
      onClose={() => !busy && close()}
      closeOnBackdrop={!busy}
      closeOnEscape={!busy}
      title={`${t(METHOD_LABEL[type])} · ${platformName(plugin)}`}
      size="md"
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button loading={busy} disabled={text.trim() === ""} onClick={() => void submit()}>
            {t("common.confirm")}
          </Button>
        </>
      }
    >
      <div className="p-plugin-import__form">
        <Input
          autoFocus
          value={text}
          disabled={busy}
          placeholder={t(PLACEHOLDER[type], { plugin: platformName(plugin) })}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void submit();
          }}
        />
        {hints.length > 0 ? (
          <ul className="p-plugin-import__hints">
            {hints.map((hint, i) => (
              <li key={i}>{hint}</li>
            ))}
          </ul>
        ) : null}
      </div>
    </Modal>
  );
}

function PlaylistChoice({
  playlists,
  close,
  onUse,
}: {
  playlists: LxPlaylistLike[];
  close: () => void;
  onUse: (p: LxPlaylistLike, index: number) => void;
}) {
  const { t } = useTranslation();
  return (
    <Modal open onClose={close} size="md" title={t("playlist.lx_choose_sheet")}>
      <div className="p-plugin-import__list">
        {playlists.map((playlist, i) => (
          <button
            key={i}
            type="button"
            className="p-plugin-import__entry"
            disabled={playlist.musicItems.length === 0}
            onClick={() => onUse(playlist, i)}
          >
            <FileJson aria-hidden />
            <span className="p-plugin-import__entry-name">
              {playlist.name || t("playlist.lx_unnamed", { index: i + 1 })}
            </span>
            <span className="p-plugin-import__entry-meta">
              {t("local_music.song_count", { count: playlist.musicItems.length })}
            </span>
          </button>
        ))}
      </div>
    </Modal>
  );
}

export function PluginImportModal({
  close,
  type = "importMusicSheet",
  plugin,
}: RegisteredModalProps<{ type?: ImportMethod; plugin?: PluginDelegate }>) {
  const { t } = useTranslation();
  const supported = useAtomValue(pluginViews.sortedSupported(`${type}\0enabled`));
  const [chosen, setChosen] = useState<PluginDelegate | undefined>(plugin);
  const [playlists, setPlaylists] = useState<LxPlaylistLike[] | null>(null);
  const [busy, setBusy] = useState(false);
  const reader = usePageService("lx-playlist-reader");

  if (chosen) return <LinkForm type={type} plugin={chosen} close={close} />;

  const importPlaylist = (playlist: LxPlaylistLike) => {
    if (playlist.skipped > 0) showToast(t("playlist.lx_skipped", { count: playlist.skipped }), { type: "warn" });
    openAddToSheet(playlist.musicItems, playlist.name || undefined);
  };
  if (playlists) return <PlaylistChoice playlists={playlists} close={close} onUse={importPlaylist} />;

  const readFile = async () => {
    if (!reader) return;
    setBusy(true);
    try {
      const read = await reader();
      if (!read) return;
      const usable = read.filter((p) => p.musicItems.length > 0);
      if (usable.length === 0) showToast(t("playlist.lx_empty"), { type: "warn" });
      else if (read.length === 1) return importPlaylist(read[0]);
      else setPlaylists(read);
    } catch (error) {
      showToast(t(error instanceof RangeError ? "playlist.lx_too_large" : "playlist.lx_invalid"), { type: "warn" });
    } finally {
      setBusy(false);
    }
  };

  const delegates = supported.filter((d) => d.platform !== LOCAL_PLATFORM);
  return (
    <Modal
      open
      onClose={() => !busy && close()}
      closable={!busy}
      closeOnBackdrop={!busy}
      closeOnEscape={!busy}
      size="md"
      title={t(METHOD_LABEL[type])}
    >
      <div className="p-plugin-import__list">
        {type === "importMusicSheet" ? (
          <>
            <button
              type="button"
              className="p-plugin-import__entry p-plugin-import__entry--lx"
              disabled={busy}
              onClick={() => void readFile()}
            >
              <FileJson aria-hidden />
              <span className="p-plugin-import__entry-name">
                {busy ? t("common.loading") : t("playlist.lx_import_file")}
              </span>
            </button>
          </>
        ) : null}
        {delegates.map((d) => (
          <button
            key={d.hash}
            type="button"
            className="p-plugin-import__entry"
            disabled={busy}
            onClick={() => setChosen(d)}
          >
            <Link2 aria-hidden />
            <span className="p-plugin-import__entry-name">{d.platform}</span>
            <span className="p-plugin-import__entry-meta">{PLATFORM_DISPLAY_NAMES[d.lxSourceKey ?? ""] ?? ""}</span>
          </button>
        ))}
      </div>
    </Modal>
  );
}
