// 主题广场: the local tab (the default theme, the built-in and installed
// packs, installing archives) and the store tab (curated packs and the online
// catalogue), with the theme dialog and the two theme menus.
import "./theme-page.css";
import { useAtomValue, useSetAtom, getDefaultStore } from "jotai";
import { Download, Palette, Plus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { systemUtilClient } from "@/shared/system/clients";
import { Badge, Button, Chip, TabBar } from "@/shared/ui/controls";
import { Modal } from "@/shared/ui/dialogs";
import {
  showContextMenu,
  showModal,
  showToast,
  type ContextMenuItem,
  type RegisteredModalProps,
} from "@/shared/ui/overlays";
import type { ThemePack } from "../model/theme-pack";
import { ThemePackTooLargeError } from "../services/themepack-service";
import { themeListAtom, themePackClient, useCurrentTheme, useThemeList } from "../client/theme-pack-client";
import {
  catalogueBases,
  curatedItems,
  installingAtom,
  loadCatalogue,
  storeEntryState,
  storeItemsAtom,
  type ThemeStoreItem,
} from "./store";
import { CURATED_KEYS, shippedFile } from "../services/shipped";

declare module "@/shared/ui/overlays" {
  interface ModalPropsMap {
    ThemeDetailModal: ThemeDetailProps;
  }
  interface ContextMenuContextMap {
    LocalThemeMenu: { pack: ThemePack };
    RemoteThemeMenu: ThemeDetailProps;
  }
}

const t = (key: string, options?: Record<string, unknown>) => i18nClient().t(key, options);

function failureReason(error: unknown, fallback: string): string {
  if (error instanceof ThemePackTooLargeError) return t("theme.pack_too_large");
  return fallback;
}

// ---- the card -------------------------------------------------------------------------

function ThemeCard({
  name,
  author,
  preview,
  isDefault,
  active,
  isNew,
  footer,
  onActivate,
  onContextMenu,
}: {
  name: string;
  author?: string;
  preview?: string;
  isDefault?: boolean;
  active: boolean;
  isNew?: boolean;
  footer?: ReactNode;
  onActivate: () => void;
  onContextMenu?: (event: MouseEvent) => void;
}) {
  const { t } = useTranslation();
  let picture: ReactNode;
  if (isDefault) picture = <div className="theme-card__look theme-card__look--default" />;
  else if (preview?.startsWith("#")) picture = <div className="theme-card__look" style={{ background: preview }} />;
  else if (preview) picture = <img className="theme-card__picture" src={preview} alt="" draggable={false} />;
  else picture = <div className="theme-card__look theme-card__look--fallback" />;
  const onKey = (event: KeyboardEvent) => {
    if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      onActivate();
    }
  };
  return (
    <div
      className={"theme-card" + (active ? " is-active" : "")}
      role="button"
      tabIndex={0}
      data-theme-name={name}
      onClick={onActivate}
      onKeyDown={onKey}
      onContextMenu={onContextMenu}
    >
      <div className="theme-card__preview">
        {picture}
        <div className="theme-card__badges">
          {active ? <Badge variant="filled">{t("theme.in_use")}</Badge> : null}
          {!active && isNew ? <Badge variant="tint">{t("theme.badge_new")}</Badge> : null}
        </div>
      </div>
      <div className="theme-card__info">
        <div className="theme-card__name" title={name}>
          {name}
        </div>
        {author ? <div className="theme-card__author">{author}</div> : null}
      </div>
      {footer ? (
        <div className="theme-card__footer" onClick={(event) => event.stopPropagation()}>
          {footer}
        </div>
      ) : null}
    </div>
  );
}

// ---- local tab ------------------------------------------------------------------------

function confirmUninstall(pack: ThemePack): void {
  showModal("ConfirmModal", {
    title: t("theme.uninstall_theme"),
    message: t("theme.confirm_uninstall_message", { name: pack.name }),
    confirmDanger: true,
    onConfirm: async () => {
      try {
        await themePackClient().uninstallThemePack(pack);
        showToast(t("theme.uninstall_theme_success", { name: pack.name }));
      } catch {
        showToast(t("theme.uninstall_theme_fail", { reason: "unknown" }), { type: "warn" });
      }
    },
  });
}

async function selectPack(pack: ThemePack | null): Promise<void> {
  try {
    await themePackClient().selectTheme(pack);
  } catch (error) {
    showToast(t("theme.install_theme_fail", { reason: failureReason(error, "unknown") }), { type: "warn" });
    throw error;
  }
}

async function installArchives(): Promise<void> {
  const result = await systemUtilClient().showOpenDialog({
    filters: [
      { name: t("theme.qirvo_player_theme"), extensions: ["mftheme", "zip"] },
      { name: t("theme.all_files"), extensions: ["*"] },
    ],
    properties: ["openFile", "multiSelections"],
  });
  if (result.canceled) return;
  for (const path of result.filePaths) {
    try {
      const pack = await themePackClient().installThemePack(path);
      if (pack) showToast(t("theme.install_theme_success", { name: pack.name }));
      else showToast(t("theme.install_theme_fail", { reason: "invalid" }), { type: "warn" });
    } catch (error) {
      showToast(t("theme.install_theme_fail", { reason: failureReason(error, "unknown") }), { type: "warn" });
    }
  }
}

function LocalTab() {
  const { t } = useTranslation();
  const packs = useThemeList();
  const current = useCurrentTheme();
  const openMenu = (pack: ThemePack) => (event: MouseEvent) => {
    event.preventDefault();
    showContextMenu("LocalThemeMenu", { x: event.clientX, y: event.clientY }, { pack });
  };
  return (
    <>
      <div className="p-theme__actions">
        <Button variant="secondary" icon={<Plus />} onClick={() => void installArchives()}>
          {t("theme.install_theme")}
        </Button>
      </div>
      <div className="p-theme__grid" data-tab="local">
        <ThemeCard
          name={t("theme.default_theme")}
          author={t("settings.about.author_name")}
          isDefault
          active={current === null}
          onActivate={() => void selectPack(null).catch(() => {})}
          footer={
            current === null ? undefined : (
              <Button
                size="sm"
                variant="secondary"
                icon={<Palette />}
                onClick={() => void selectPack(null).catch(() => {})}
              >
                {t("theme.use_theme")}
              </Button>
            )
          }
        />
        {packs.map((pack) => {
          const active = current?.hash === pack.hash;
          const footer =
            active && pack.builtin ? undefined : (
              <>
                {!active ? (
                  <Button
                    size="sm"
                    variant="secondary"
                    icon={<Palette />}
                    onClick={() => void selectPack(pack).catch(() => {})}
                  >
                    {t("theme.use_theme")}
                  </Button>
                ) : null}
                {!pack.builtin ? (
                  <Button
                    size="sm"
                    variant="ghost"
                    danger
                    icon={<Trash2 />}
                    title={t("theme.uninstall_theme")}
                    onClick={() => confirmUninstall(pack)}
                  />
                ) : null}
              </>
            );
          return (
            <ThemeCard
              key={pack.hash + pack.path}
              name={pack.name}
              author={pack.author}
              preview={pack.thumb ?? pack.preview}
              active={active}
              footer={footer}
              onActivate={() => void selectPack(pack).catch(() => {})}
              onContextMenu={openMenu(pack)}
            />
          );
        })}
      </div>
    </>
  );
}

// ---- store tab ------------------------------------------------------------------------

async function installStoreEntry(entry: ThemeStoreItem, select: boolean): Promise<void> {
  const store = getDefaultStore();
  store.set(installingAtom, (set) => new Set([...set, entry.installKey]));
  try {
    const client = themePackClient();
    await client.ensureLoaded();
    const { installed } = storeEntryState(entry, store.get(themeListAtom), client.current);
    const replace = installed && !installed.builtin ? installed.hash : undefined;
    const pack =
      entry.kind === "remote"
        ? await client.installRemoteThemePack(entry.srcUrl ?? "", replace)
        : await client.installThemePackFromDirectory(entry.item.sourcePath ?? "", replace);
    if (!pack) {
      showToast(t("theme.install_theme_fail", { reason: "unknown" }), { type: "warn" });
      throw new Error("install failed");
    }
    showToast(t("theme.install_theme_success", { name: pack.name }));
    if (select) await client.selectTheme(pack);
  } catch (error) {
    if (!(error instanceof Error && error.message === "install failed")) {
      showToast(
        t("theme.install_theme_fail", {
          reason: failureReason(error, entry.kind === "remote" ? "network" : "unknown"),
        }),
        { type: "warn" },
      );
    }
    throw error;
  } finally {
    store.set(installingAtom, (set) => {
      const next = new Set(set);
      next.delete(entry.installKey);
      return next;
    });
  }
}

/** The dialog and menu props of a store entry. */
function entryDetail(entry: ThemeStoreItem, packs: ThemePack[], current: ThemePack | null): ThemeDetailProps {
  const state = storeEntryState(entry, packs, current);
  const useInstalled = state.installed && !state.update ? state.installed : null;
  return {
    name: entry.item.name,
    author: entry.item.author,
    authorUrl: entry.item.authorUrl,
    description: entry.item.description,
    version: entry.item.version,
    preview: entry.previewUrl,
    installLabel: t(state.dialogLabel),
    needsDownload: entry.kind === "remote" && state.needsInstall,
    onInstall: useInstalled ? () => selectPack(useInstalled) : () => installStoreEntry(entry, true),
    ...(entry.kind === "remote" && state.needsInstall
      ? { onDownloadOnly: () => installStoreEntry(entry, false), downloadOnlyLabel: t(state.downloadOnlyLabel) }
      : {}),
  };
}

let curatedCache: ThemeStoreItem[] | null = null;

async function curatedEntries(): Promise<ThemeStoreItem[]> {
  if (curatedCache) return curatedCache;
  const configs: Record<string, Record<string, unknown>> = {};
  const thumbs: Record<string, string | null> = {};
  for (const id of CURATED_KEYS) {
    try {
      configs[id] = JSON.parse((await shippedFile("curated", id, "config.json")) ?? "null") as Record<string, unknown>;
    } catch {
      continue;
    }
    thumbs[id] = await themePackClient().resolveBundledResUrl(`theme-store/curated/${id}/thumb.svg`);
  }
  curatedCache = curatedItems(configs, thumbs);
  return curatedCache;
}

function StoreTab() {
  const { t } = useTranslation();
  const items = useAtomValue(storeItemsAtom);
  const setItems = useSetAtom(storeItemsAtom);
  const installing = useAtomValue(installingAtom);
  const packs = useThemeList();
  const current = useCurrentTheme();
  const [tag, setTag] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    void (async () => {
      const curated = await curatedEntries();
      if (!live) return;
      setItems((list) => (list.length === 0 ? curated : list));
      const remote = await loadCatalogue(catalogueBases());
      if (!live) return;
      setLoading(false);
      if (!remote) return;
      const keys = new Set(curated.map((item) => item.key));
      const fresh = remote.filter((item) => !keys.has(item.key));
      if (fresh.length > 0) setItems([...curated, ...fresh]);
    })();
    return () => {
      live = false;
    };
  }, [setItems]);

  const tags = useMemo(
    () => [...new Set(items.flatMap((item) => item.item.tags))].sort(new Intl.Collator("zh-CN").compare),
    [items],
  );
  const shown = tag === null ? items : items.filter((item) => item.item.tags.includes(tag));

  return (
    <>
      <p className="p-theme__hint">{t("theme.how_to_submit_new_theme")}</p>
      <div className="p-theme__filters">
        <Chip label={t("theme.filter_all")} active={tag === null} onClick={() => setTag(null)} />
        {tags.map((name) => (
          <Chip key={name} label={name} active={tag === name} onClick={() => setTag(name)} />
        ))}
      </div>
      <div className="p-theme__grid" data-tab="remote" aria-busy={loading}>
        {shown.map((entry) => {
          const state = storeEntryState(entry, packs, current);
          const busy = installing.has(entry.installKey);
          const useInstalled = state.installed && !state.update ? state.installed : null;
          const detail = () => entryDetail(entry, packs, current);
          return (
            <ThemeCard
              key={entry.key}
              name={entry.item.name}
              author={entry.item.author}
              preview={entry.previewUrl}
              active={state.active}
              isNew={entry.item.isNew}
              onActivate={() => {
                if (!busy) showModal("ThemeDetailModal", detail());
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                showContextMenu("RemoteThemeMenu", { x: event.clientX, y: event.clientY }, detail());
              }}
              footer={
                <Button
                  size="sm"
                  variant="secondary"
                  loading={busy}
                  icon={state.needsInstall ? <Download /> : <Palette />}
                  onClick={() =>
                    void (useInstalled ? selectPack(useInstalled) : installStoreEntry(entry, false)).catch(() => {})
                  }
                >
                  {useInstalled ? t("theme.use_theme") : t(state.downloadOnlyLabel)}
                </Button>
              }
            />
          );
        })}
      </div>
    </>
  );
}

// ---- the page -------------------------------------------------------------------------

export function ThemePage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState("local");
  return (
    <div className="p-theme" data-page="theme">
      <h1 className="p-theme__title">{t("theme.title")}</h1>
      <TabBar
        activeKey={tab}
        onChange={setTab}
        items={[
          { key: "local", label: t("theme.tab_local") },
          { key: "remote", label: t("theme.tab_remote") },
        ]}
      />
      {tab === "local" ? <LocalTab /> : <StoreTab />}
    </div>
  );
}

// ---- the dialog and the menus ---------------------------------------------------------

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
