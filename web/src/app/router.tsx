// The hash router with every route of the main window. A route whose page has
// not been built shows the not-found page.
import { createHashRouter, Navigate, type RouteObject } from "react-router";
import { appConfig } from "@/shared/config/config-client";
import { AppShell } from "./shell/AppShell";
import { NotFound } from "./shell/NotFound";
import { AppRoute, startupPath } from "./routes";
import { SettingsRoute } from "./settings-page";
import { downloadRoute } from "./download-services";
import { ArtistPage, DetailPage, RecommendSheetsPage, SearchPage, ToplistPage } from "@/features/catalogue";
import { LocalMusicPage, LocalSheetPage, RecentlyPlayedPage } from "@/features/library-pages";
import { ThemePage } from "@/features/themes";
import { PluginManagerPage } from "@/features/plugins";

/** Opening "/" lands on the start page the settings name at that moment. */
function StartPage() {
  return <Navigate replace to={startupPath(appConfig().getConfigByKey("customize.startupPage"))} />;
}

// The pages of these routes come with their own features; until one is
// provided here its route answers like an unknown path.
const routes: RouteObject[] = [
  {
    path: "/",
    element: <AppShell />,
    children: [
      { index: true, element: <StartPage /> },
      { path: AppRoute.Setting, element: <SettingsRoute /> },
      ...downloadRoute(AppRoute.Download),
      { path: `${AppRoute.LocalSheet}/:id`, element: <LocalSheetPage /> },
      { path: AppRoute.LocalMusic, element: <LocalMusicPage /> },
      { path: AppRoute.RecentlyPlayed, element: <RecentlyPlayedPage /> },
      { path: AppRoute.Theme, element: <ThemePage /> },
      { path: AppRoute.PluginManager, element: <PluginManagerPage /> },
      { path: `${AppRoute.Search}/:query`, element: <SearchPage /> },
      { path: AppRoute.Toplist, element: <ToplistPage /> },
      { path: AppRoute.RecommendSheets, element: <RecommendSheetsPage /> },
      { path: `${AppRoute.Artist}/:platform/:id`, element: <ArtistPage /> },
      { path: `${AppRoute.MusicSheet}/:platform/:id`, element: <DetailPage key="sheet" kind="sheet" /> },
      { path: `${AppRoute.Album}/:platform/:id`, element: <DetailPage key="album" kind="album" /> },
      { path: `${AppRoute.ToplistDetail}/:platform`, element: <DetailPage key="toplist" kind="toplist" /> },
      { path: "*", element: <NotFound /> },
    ],
  },
];

export function createAppRouter() {
  return createHashRouter(routes);
}
