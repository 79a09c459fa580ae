// The hash router with every route of the main window; an unknown path shows
// the not-found page.
import { createHashRouter, Navigate, type RouteObject } from "react-router";
import type { ComponentType } from "react";
import { appConfig } from "@/shared/config/config-client";
import { AppShell } from "./shell/app-shell";
import { NotFound } from "./shell/not-found";
import { AppRoute, startupPath } from "./routes";
import { downloadRoute } from "./download-services";
import { laterPart } from "./later-parts";
import { themePage } from "./overlay-registry";
import { LocalSheetPage, loadLocalMusicPage, loadRecentlyPlayedPage } from "@/features/library-pages";
import { loadPluginManagerPage } from "@/features/plugins";
import { loadNeteaseRecommendPage } from "@/features/netease-account";
import { loadRadioPage } from "@/features/radio";

// Pages whose code nothing at start needs load when their route is first
// opened: the online catalogue, the settings and the radio explorer; the
// pages of the window's own features (later parts) are fetched once the
// window has started. The favourites sheet, the default start page, comes
// with the shell.
const catalogue = () => import("@/features/catalogue");
const lazyPage = (load: () => Promise<ComponentType>): Pick<RouteObject, "lazy"> => ({
  lazy: async () => ({ Component: await load() }),
});
const laterPage = (load: () => Promise<ComponentType>) => lazyPage(laterPart(load));
const detailPage = (kind: "sheet" | "album" | "toplist") =>
  lazyPage(async () => {
    const { DetailPage } = await catalogue();
    return () => <DetailPage kind={kind} />;
  });

/** Opening "/" lands on the start page the settings name at that moment. */
function StartPage() {
  return <Navigate replace to={startupPath(appConfig().getSetting("customize.startupPage"))} />;
}

// The pages of these routes come with their own features. The downloads page
// needs the window's download client and shows nothing in a window without one.
const routes: RouteObject[] = [
  {
    path: "/",
    element: <AppShell />,
    children: [
      { index: true, element: <StartPage /> },
      { path: AppRoute.Setting, ...lazyPage(async () => (await import("./settings-page")).SettingsRoute) },
      ...downloadRoute(AppRoute.Download),
      { path: `${AppRoute.LocalSheet}/:id`, element: <LocalSheetPage /> },
      { path: AppRoute.LocalMusic, ...laterPage(loadLocalMusicPage) },
      { path: AppRoute.RecentlyPlayed, ...laterPage(loadRecentlyPlayedPage) },
      { path: AppRoute.Theme, ...laterPage(async () => (await themePage()).ThemePage) },
      { path: AppRoute.PluginManager, ...laterPage(loadPluginManagerPage) },
      { path: AppRoute.NeteaseRecommend, ...laterPage(loadNeteaseRecommendPage) },
      { path: `${AppRoute.Search}/:query`, ...lazyPage(async () => (await catalogue()).SearchPage) },
      { path: AppRoute.Radio, ...lazyPage(loadRadioPage) },
      { path: AppRoute.Toplist, ...lazyPage(async () => (await catalogue()).ToplistPage) },
      { path: AppRoute.RecommendSheets, ...lazyPage(async () => (await catalogue()).RecommendSheetsPage) },
      { path: `${AppRoute.Artist}/:platform/:id`, ...lazyPage(async () => (await catalogue()).ArtistPage) },
      { path: `${AppRoute.MusicSheet}/:platform/:id`, ...detailPage("sheet") },
      { path: `${AppRoute.Album}/:platform/:id`, ...detailPage("album") },
      { path: `${AppRoute.ToplistDetail}/:platform`, ...detailPage("toplist") },
      { path: "*", element: <NotFound /> },
    ],
  },
];

export function createAppRouter() {
  return createHashRouter(routes);
}
