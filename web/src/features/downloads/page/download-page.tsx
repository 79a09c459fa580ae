// The downloads page: the queue with progress and per-task actions, and the
// finished downloads as a playable song list.
import { useEffect, useMemo, useState } from "react";
import "./download-page.css";
import { useTranslation } from "react-i18next";
import { FolderOpen, Pause, Play, RotateCcw, Trash2 } from "lucide-react";
import { useSetting } from "@/shared/config/config-client";
import { globalContext } from "@/shared/infra/bridge";
import { DOWNLOADED_SHEET_ID, LoadStatus } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { Button, Input, TabBar } from "@/shared/ui/controls";
import { ListFooter, StatusPlaceholder } from "@/shared/ui/status-placeholders";
import { formatBytes } from "@/shared/format";
import { DownloadButton, FavoriteButton } from "@/shared/ui/media";
import { showContextMenu, showToast } from "@/shared/ui/overlays";
import { SongTable } from "@/shared/ui/song-table";
import type { SongItem } from "@/shared/ui/song-ports";
import type { DownloadManagerClient } from "../client/download-client";
import { createDownloadHooks } from "../hook/download-hooks";
import type { DownloadProgressEntry, DownloadTask } from "../model/download-types";

/** The downloaded sheet as the main window's sheet client shows it. */
export interface DownloadedSongs {
  open(): Promise<unknown>;
  useSongs(): SongItem[];
}

export interface ProgressFigures {
  percent: number;
  total: number;
  speedText: string;
}

export function progressFigures(task: DownloadTask, entry: DownloadProgressEntry | undefined): ProgressFigures {
  const total = entry?.totalBytes ? entry.totalBytes : task.totalBytes;
  const downloaded = entry?.downloadedBytes ? entry.downloadedBytes : task.downloadedBytes;
  const percent = total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : 0;
  const speedText = entry?.speed ? `${formatBytes(entry.speed)}/s` : "";
  return { percent, total, speedText };
}

function TaskStatus({ task, entry }: { task: DownloadTask; entry: DownloadProgressEntry | undefined }) {
  const { t } = useTranslation();
  if (task.status === "pending") return <span>{t("download.waiting")}...</span>;
  if (task.status === "error")
    return (
      <span className="p-downloads__failed" title={task.error ?? ""}>
        {t("download.failed")}
      </span>
    );
  if (task.status !== "downloading" && task.status !== "paused") return null;
  const { percent, speedText } = progressFigures(task, entry);
  const paused = task.status === "paused";
  const detail = paused ? ` · ${t("download.paused")}` : speedText ? ` · ${speedText}` : "";
  return (
    <div className="p-downloads__progress">
      <div className={`p-downloads__bar${paused ? " p-downloads__bar--paused" : ""}`}>
        <div className="p-downloads__fill" style={{ width: `${percent}%` }} />
      </div>
      <span className="p-downloads__percent">{`${percent}%${detail}`}</span>
    </div>
  );
}

function TaskRow({
  client,
  task,
  useProgress,
}: {
  client: DownloadManagerClient;
  task: DownloadTask;
  useProgress: (id: string) => DownloadProgressEntry | undefined;
}) {
  const { t } = useTranslation();
  const entry = useProgress(task.id);
  const { total } = progressFigures(task, entry);
  return (
    <tr className="p-downloads__row" data-task-id={task.id}>
      <td>{task.title}</td>
      <td>{task.artist}</td>
      <td>{task.album}</td>
      <td className="p-downloads__size">{total > 0 ? formatBytes(total) : "-"}</td>
      <td className="p-downloads__status">
        <TaskStatus task={task} entry={entry} />
      </td>
      <td className="p-downloads__actions">
        {task.status === "downloading" && (
          <Button
            variant="icon"
            size="sq"
            title={t("download.pause")}
            icon={<Pause />}
            onClick={() => void client.pauseTask(task.id)}
          />
        )}
        {task.status === "paused" && (
          <Button
            variant="icon"
            size="sq"
            title={t("download.resume")}
            icon={<Play />}
            onClick={() => void client.resumeTask(task.id)}
          />
        )}
        {task.status === "error" && (
          <Button
            variant="icon"
            size="sq"
            title={t("download.retry")}
            icon={<RotateCcw />}
            onClick={() => void client.retryTask(task.id)}
          />
        )}
        <Button
          variant="icon"
          size="sq"
          danger
          title={t("common.delete")}
          icon={<Trash2 />}
          onClick={() => void client.removeTask(task.id).then(() => showToast(t("download.task_removed")))}
        />
      </td>
    </tr>
  );
}

function QueueTab({ client }: { client: DownloadManagerClient }) {
  const { t } = useTranslation();
  const hooks = useMemo(() => createDownloadHooks(client), [client]);
  const tasks = hooks.useDownloadTasks();
  if (tasks.length === 0)
    return <StatusPlaceholder status={LoadStatus.Done} isEmpty emptyTitle={t("download.empty_queue")} />;
  return (
    <table className="p-downloads__table">
      <thead>
        <tr>
          <th>{t("download.col_title")}</th>
          <th>{t("download.col_artist")}</th>
          <th>{t("download.col_album")}</th>
          <th>{t("download.col_size")}</th>
          <th>{t("download.col_status")}</th>
          <th>{t("download.col_actions")}</th>
        </tr>
      </thead>
      <tbody>
        {tasks.map((task) => (
          <TaskRow key={task.id} client={client} task={task} useProgress={hooks.useDownloadProgress} />
        ))}
      </tbody>
    </table>
  );
}

function matches(song: SongItem, query: string, caseSensitive: boolean): boolean {
  const fold = (text: unknown) => (caseSensitive ? String(text ?? "") : String(text ?? "").toLowerCase());
  const wanted = fold(query);
  return [song.title, song.artist, song.album].some((field) => fold(field).includes(wanted));
}

function CompletedTab({ songs }: { songs: DownloadedSongs }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState<LoadStatus>(LoadStatus.Pending);
  const [query, setQuery] = useState("");
  const [caseSensitive] = useSetting("playMusic.caseSensitiveInSearch");
  const [clickBehavior] = useSetting("playMusic.clickMusicList");
  const all = songs.useSongs();
  const open = () => {
    setStatus(LoadStatus.Pending);
    songs.open().then(
      () => setStatus(LoadStatus.Done),
      () => setStatus(LoadStatus.Error),
    );
  };
  useEffect(open, [songs]);
  const trimmed = query.trim();
  const shown = useMemo(
    () => (trimmed ? all.filter((s) => matches(s, trimmed, caseSensitive === true)) : all),
    [all, trimmed, caseSensitive],
  );
  const playback = usePageService("song-playback");
  if (status !== LoadStatus.Done || all.length === 0) {
    return (
      <StatusPlaceholder
        status={status}
        isEmpty={all.length === 0}
        emptyTitle={t("download.empty_completed")}
        onRetry={open}
      />
    );
  }
  return (
    <>
      <div className="p-downloads__toolbar">
        <Input
          value={query}
          placeholder={t("download.search_placeholder")}
          onChange={(event) => setQuery(event.target.value)}
        />
        <Button
          variant="secondary"
          icon={<Play />}
          disabled={!playback || shown.length === 0}
          onClick={() => shown[0] && playback?.playMusicWithReplaceQueue(shown, shown[0])}
        >
          {t("playback.play_all")}
        </Button>
      </div>
      <SongTable
        data={shown}
        enableSelection
        onRowDoubleClick={({ item }) => {
          if (!playback) return;
          if (clickBehavior === "replace") playback.playMusicWithReplaceQueue(trimmed ? shown : all, item);
          else playback.playMusic(item);
        }}
        onRowContextMenu={({ selectedItems }, event) =>
          showContextMenu(
            "MusicItemMenu",
            { x: event.clientX, y: event.clientY },
            { musicItems: selectedItems, sheetId: DOWNLOADED_SHEET_ID },
          )
        }
        statusColumn={(item) => (
          <>
            <FavoriteButton musicItem={item} size="sm" />
            <DownloadButton musicItem={item} size="sm" />
          </>
        )}
      />
      <ListFooter status={LoadStatus.Done} />
    </>
  );
}

export function DownloadPage({
  client,
  downloadedSongs,
}: {
  client: DownloadManagerClient;
  downloadedSongs: DownloadedSongs;
}) {
  const { t } = useTranslation();
  const [tab, setTab] = useState("queue");
  const [path] = useSetting("download.path");
  const system = usePageService("system-util");
  const openFolder = () => {
    const folder = path || globalContext().appPath?.defaultDownloadPath || "";
    if (folder) system?.openPath(folder);
  };
  return (
    <div className="p-downloads">
      <header className="p-downloads__header">
        <h1 className="p-downloads__title">{t("download.title")}</h1>
        <Button variant="secondary" icon={<FolderOpen />} onClick={openFolder}>
          {t("download.open_download_folder")}
        </Button>
      </header>
      <TabBar
        items={[
          { key: "queue", label: t("download.tab_queue") },
          { key: "completed", label: t("download.tab_completed") },
        ]}
        activeKey={tab}
        onChange={setTab}
      />
      <div className="p-downloads__body">
        {tab === "queue" ? <QueueTab client={client} /> : <CompletedTab songs={downloadedSongs} />}
      </div>
    </div>
  );
}
