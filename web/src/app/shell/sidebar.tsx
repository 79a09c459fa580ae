// The navigation column: brand, online and local entries, created and starred
// sheets, and the footer buttons. The two sheet lists are virtual lists in the
// column's scroll box: a library of thousands of sheets renders the entries
// near the visible part only.
import { useEffect, useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { useAtomValue } from "jotai";
import {
  BarChart3,
  Download,
  Heart,
  History,
  Import,
  ListMusic,
  Minimize2,
  Music2,
  Palette,
  Plus,
  Puzzle,
  Radio,
  Settings,
  Sparkles,
  Star,
} from "lucide-react";
import { useSetting } from "@/shared/config/config-client";
import { FAVORITE_SHEET_ID, safeJsonParse } from "@/shared/music/records";
import { showContextMenu, showModal } from "@/shared/ui/overlays";
import { Button } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import { componentFromScript } from "@/shared/ui/script-component";
import { systemUtilClient } from "@/shared/system/clients";
import { useRequiredPageService } from "@/shared/services";
import { AppRoute, firstSegment, localSheetPath, musicSheetPath } from "../routes";
import type { SidebarEntries } from "./sidebar-entries";
import { availableUpdateAtom } from "@/features/app-update";

/** A tooltip only for a label cut short: a visible label needs none, and a tooltip would cover the next item. */
function titleWhenCut(event: React.MouseEvent<HTMLElement>): void {
  const label = event.currentTarget.querySelector<HTMLElement>(".l-sidebar__item-label");
  if (!label) return;
  if (label.scrollWidth > label.clientWidth) event.currentTarget.title = label.textContent ?? "";
  else event.currentTarget.removeAttribute("title");
}

function NavItem({
  icon,
  label,
  active,
  onClick,
  onContextMenu,
}: {
  icon: ReactNode;
  label: string;
  active: boolean;
  onClick: () => void;
  onContextMenu?: (event: React.MouseEvent) => void;
}) {
  return (
    <button
      type="button"
      className={cx("l-sidebar__item", active && "is-active")}
      onClick={onClick}
      onContextMenu={onContextMenu}
      onMouseEnter={titleWhenCut}
      aria-current={active ? "page" : undefined}
    >
      <span className="l-sidebar__item-icon">{icon}</span>
      <span className="l-sidebar__item-label">{label}</span>
    </button>
  );
}

// The sheet lists' virtual list comes in a script of its own: the shell's
// first frame, drawn before the sheets are in, shows no entries.
const sheetEntries = componentFromScript(async () => (await import("./sidebar-entries")).SidebarEntries);

/**
 * The scroll box, once it is in the page. A list measures where it stands in
 * the box when the box scrolls or changes size, or the list itself does; the
 * box's content changing height (a list above another growing or shrinking, a
 * hidden entry) moves the lists below without either, so that is announced to
 * them as a scroll.
 */
function useScrollBox(): [HTMLElement | null, (node: HTMLElement | null) => void, (node: HTMLElement | null) => void] {
  const [box, setBox] = useState<HTMLElement | null>(null);
  const [content, setContent] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (!box || !content || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => box.dispatchEvent(new Event("scroll")));
    observer.observe(content);
    return () => observer.disconnect();
  }, [box, content]);
  return [box, setBox, setContent];
}

const ONLINE = [
  { route: AppRoute.Toplist, key: "toplist.title", icon: <BarChart3 /> },
  { route: AppRoute.RecommendSheets, key: "playlist.recommend", icon: <Sparkles /> },
  { route: AppRoute.NeteaseRecommend, key: "netease.nav_title", icon: <Music2 />, hideable: true },
  { route: AppRoute.Radio, key: "radio.title", icon: <Radio />, hideable: true },
];
const LOCAL = [
  { route: AppRoute.LocalMusic, key: "local_music.title", icon: <ListMusic /> },
  { route: AppRoute.Download, key: "download.title", icon: <Download /> },
  { route: AppRoute.RecentlyPlayed, key: "history.title", icon: <History /> },
];

export function Sidebar() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const segment = firstSegment(pathname);
  const [brand] = useSetting("customize.brandName");
  const [hidden] = useSetting("customize.hiddenNavItems");
  const update = useAtomValue(availableUpdateAtom);
  const library = useRequiredPageService("main-sheets");
  const sheets = library.useMusicSheetList();
  const starred = library.useStarredSheets();
  const listed = library.useSheetListLoaded();
  // The lists' script is fetched once the sheets are in, and they show as
  // loading until it has come.
  const Entries = sheetEntries.useLoaded(listed) as typeof SidebarEntries | null;
  const loaded = listed && Entries !== null;
  const hiddenItems: readonly string[] = hidden;
  const [scroller, scrollerRef, contentRef] = useScrollBox();

  return (
    <nav className="l-sidebar" aria-label={t("app.nav_main")}>
      <div className="l-sidebar__brand" data-drag-region="">
        <span className="l-sidebar__logo" aria-hidden>
          <Music2 />
        </span>
        <span className="l-sidebar__brand-name">{brand?.trim() || "Qirvo"}</span>
        {update ? (
          <button
            type="button"
            className="l-sidebar__update badge badge--filled"
            title={t("app.new_version_found", { version: update.version })}
            onClick={() => showModal("UpdateModal", { updateInfo: update })}
          >
            {t("app.update_badge")}
          </button>
        ) : null}
      </div>
      <div className="l-sidebar__scroll" ref={scrollerRef}>
        <div ref={contentRef}>
          <div className="l-sidebar__group">
            <div className="l-sidebar__group-title">{t("app.nav_online")}</div>
            {ONLINE.filter((item) => !(item.hideable && hiddenItems.includes(item.route))).map((item) => (
              <NavItem
                key={item.route}
                icon={item.icon}
                label={t(item.key)}
                active={segment === item.route}
                onClick={() => navigate(`/${item.route}`)}
              />
            ))}
          </div>
          <div className="l-sidebar__group">
            <div className="l-sidebar__group-title">{t("app.nav_local")}</div>
            {LOCAL.map((item) => (
              <NavItem
                key={item.route}
                icon={item.icon}
                label={t(item.key)}
                active={segment === item.route}
                onClick={() => navigate(`/${item.route}`)}
              />
            ))}
          </div>
          <div className="l-sidebar__group">
            <div className="l-sidebar__group-title">
              <span>{t("playlist.created_sheets")}</span>
              <span className="l-sidebar__group-actions">
                <Button
                  variant="icon"
                  size="sq"
                  className="l-sidebar__mini-btn"
                  title={t("plugin.method_import_music_sheet")}
                  aria-label={t("plugin.method_import_music_sheet")}
                  icon={<Import />}
                  onClick={() => showModal("PluginImportModal", { type: "importMusicSheet" })}
                />
                <Button
                  variant="icon"
                  size="sq"
                  className="l-sidebar__mini-btn"
                  title={t("playlist.create_sheet")}
                  aria-label={t("playlist.create_sheet")}
                  icon={<Plus />}
                  onClick={() => showModal("CreateSheetModal")}
                />
              </span>
            </div>
            {loaded ? null : (
              <div className="l-sidebar__empty" role="status" aria-busy="true">
                {t("common.loading")}
              </div>
            )}
            {loaded && sheets.length === 0 ? <div className="l-sidebar__empty">{t("playlist.no_sheets")}</div> : null}
            {scroller && Entries ? (
              <Entries
                items={sheets}
                scroller={scroller}
                itemKey={(sheet) => sheet.id}
                entry={(sheet) => {
                  const favorite = sheet.id === FAVORITE_SHEET_ID;
                  const path = localSheetPath(sheet.id);
                  const title = favorite
                    ? t("media.default_favorite_sheet_name")
                    : sheet.title || t("media.unknown_title");
                  return (
                    <NavItem
                      icon={favorite ? <Heart className="l-sidebar__heart" /> : <ListMusic />}
                      label={title}
                      active={pathname === path}
                      onClick={() => navigate(path)}
                      onContextMenu={
                        favorite
                          ? undefined
                          : (event) => {
                              event.preventDefault();
                              showContextMenu(
                                "LocalSheetMenu",
                                { x: event.clientX, y: event.clientY },
                                { sheetId: sheet.id, sheetTitle: title },
                              );
                            }
                      }
                    />
                  );
                }}
              />
            ) : null}
          </div>
          <div className="l-sidebar__group">
            <div className="l-sidebar__group-title">{t("playlist.starred_sheets")}</div>
            {loaded && starred.length === 0 ? <div className="l-sidebar__empty">{t("playlist.no_starred")}</div> : null}
            {scroller && Entries ? (
              <Entries
                items={starred}
                scroller={scroller}
                itemKey={(sheet) => `${sheet.platform}\u0000${sheet.id}`}
                entry={(sheet) => {
                  const path = musicSheetPath(sheet.platform, sheet.id);
                  return (
                    <NavItem
                      icon={<Star />}
                      label={sheet.title || t("media.unknown_title")}
                      active={pathname === path}
                      onClick={() =>
                        navigate(path, {
                          state: {
                            sheetItem: safeJsonParse(sheet.raw) ?? {
                              platform: sheet.platform,
                              id: sheet.id,
                              title: sheet.title,
                            },
                          },
                        })
                      }
                      onContextMenu={(event) => {
                        event.preventDefault();
                        showContextMenu(
                          "StarredSheetMenu",
                          { x: event.clientX, y: event.clientY },
                          { sheetItem: { platform: sheet.platform, id: sheet.id } },
                        );
                      }}
                    />
                  );
                }}
              />
            ) : null}
          </div>
        </div>
      </div>
      <div className="l-sidebar__footer">
        <Button
          variant="icon"
          size="sq"
          className={cx(segment === AppRoute.PluginManager && "is-active")}
          title={t("plugin.plugin_management")}
          aria-label={t("plugin.plugin_management")}
          icon={<Puzzle />}
          onClick={() => navigate(`/${AppRoute.PluginManager}`)}
        />
        <Button
          variant="icon"
          size="sq"
          className={cx(segment === AppRoute.Theme && "is-active")}
          title={t("theme.title")}
          aria-label={t("theme.title")}
          icon={<Palette />}
          onClick={() => navigate(`/${AppRoute.Theme}`)}
        />
        <Button
          variant="icon"
          size="sq"
          className={cx(segment === AppRoute.Setting && "is-active")}
          title={t("settings.title")}
          aria-label={t("settings.title")}
          icon={<Settings />}
          onClick={() => navigate(`/${AppRoute.Setting}`)}
        />
        <Button
          variant="icon"
          size="sq"
          title={t("app.minimode")}
          aria-label={t("app.minimode")}
          icon={<Minimize2 />}
          onClick={() => systemUtilClient().enterMinimode()}
        />
      </div>
    </nav>
  );
}
