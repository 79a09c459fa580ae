// The window's layout: sidebar, top bar over the routed content, and the
// overlays every page shares.
import { Suspense } from "react";
import { Outlet, useLocation } from "react-router";
import { ContextMenuHost } from "@/shared/ui/context-menu";
import { ToastContainer } from "@/shared/ui/toast-container";
import { ModalHost } from "@/shared/ui/overlays";
import { cx } from "@/shared/ui/cx";
import { PlayerBar, QueueDrawer } from "@/features/player";
import { AppRoute, firstSegment } from "../routes";
import { Sidebar } from "./sidebar";
import { TopBar } from "./top-bar";
import { FullscreenPlayerHost } from "./fullscreen-player-host";
import "./shell.css";

export function AppShell() {
  const { pathname } = useLocation();
  const immersive = firstSegment(pathname) === AppRoute.Radio;
  return (
    <>
      <div className={cx("l-app-shell", immersive && "l-app-shell--immersive")}>
        {immersive ? null : <Sidebar />}
        <div className="l-app-shell__main">
          {immersive ? null : <TopBar />}
          <main className="l-app-shell__content">
            <Outlet />
          </main>
        </div>
      </div>
      {immersive ? null : <PlayerBar />}
      <QueueDrawer />
      <FullscreenPlayerHost />
      <ToastContainer />
      {/* A dialog whose script is still on its way shows once it has come. */}
      <Suspense fallback={null}>
        <ModalHost />
      </Suspense>
      <ContextMenuHost />
    </>
  );
}
