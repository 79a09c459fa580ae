// The main window from its page script's first line to the running
// application: splash, start-up with time-out and error screen, then the router.
import { StrictMode, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { RouterProvider } from "react-router/dom";
import { I18nextProvider } from "react-i18next";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { bootstrapMainWindow } from "./main-bootstrap";
import { appRouter } from "./navigation";
import { preloadLaterParts } from "./later-parts";
import { preloadSongTable } from "@/shared/ui/song-table";
import { afterNextPaint } from "@/shared/ui/next-paint";

export const BOOTSTRAP_TIMEOUT_MS = 20_000;

/** The splash stands in the page's HTML, so it shows before any script has loaded; the first render takes it away. */
function dropStaticSplash(): void {
  document.getElementById("startup-splash")?.remove();
}

/** Marks the moment the shell has painted (after the frame that shows it) in the page's performance timeline. */
const SHELL_PAINTED_MARK = "main-shell-painted";
function reportShellPainted(): void {
  requestAnimationFrame(() => setTimeout(() => performance.mark(SHELL_PAINTED_MARK), 0));
}

function errorText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}\n${error.stack ?? ""}`;
  return String(error);
}

export function ErrorScreen({ error, timeout }: { error: unknown; timeout: boolean }) {
  return (
    <div
      style={{
        position: "fixed",
        inset: 0,
        padding: 32,
        background: "#18181b",
        color: "#f4f4f5",
        overflow: "auto",
        userSelect: "text",
      }}
    >
      <h1 style={{ color: "#ef4444", fontSize: 20, marginBottom: 12 }}>
        {timeout ? "⏱️ 初始化超时 (Bootstrap Timeout)" : "⚠️ 播放器初始化异常 (Renderer Error)"}
      </h1>
      <p style={{ marginBottom: 12 }}>
        {timeout
          ? "初始化长时间未完成，可能是磁盘或后台服务响应缓慢。可以点击下方按钮重新加载："
          : "如果在启动过程中发生错误，请将以下堆栈信息反馈："}
      </p>
      <pre
        style={{
          whiteSpace: "pre-wrap",
          background: "#27272a",
          padding: 16,
          borderRadius: 8,
          marginBottom: 16,
          fontSize: 12,
        }}
      >
        {errorText(error)}
      </pre>
      <button
        type="button"
        onClick={() => location.reload()}
        style={{ padding: "8px 16px", borderRadius: 8, background: "#34d399", color: "#121212", cursor: "pointer" }}
      >
        重新加载应用
      </button>
    </div>
  );
}

/**
 * Runs the page start; answers when start-up has finished or an error screen
 * shows. The router renders as soon as the steps it needs are done (settings,
 * texts, the window's services composed); the window's stores fill in after
 * it, each page and the sidebar showing its own loading state meanwhile.
 */
export async function startMainWindow(): Promise<void> {
  document.body.dataset.window = "main";
  const element = document.getElementById("root");
  if (!element) throw new Error("Root element not found");
  const root: Root = createRoot(element);
  const render = (node: ReactNode) => {
    flushSync(() => root.render(node));
    dropStaticSplash();
  };

  let finished = false;
  let timedOut = false;
  const fail = (error: unknown, timeout = false) => render(<ErrorScreen error={error} timeout={timeout} />);
  window.addEventListener("error", (event) => {
    console.error("[MainWindow Error]", event.error ?? event.message);
    if (!finished) fail(event.error ?? event.message);
  });
  window.addEventListener("unhandledrejection", (event) => {
    console.error("[MainWindow UnhandledRejection]", event.reason);
    if (!finished) fail(event.reason);
  });
  const timer = setTimeout(() => {
    console.error("[MainWindow Bootstrap Timeout]");
    timedOut = true;
    fail(new Error(`bootstrap 在 ${BOOTSTRAP_TIMEOUT_MS / 1000} 秒内未完成`), true);
  }, BOOTSTRAP_TIMEOUT_MS);
  const renderApp = () =>
    render(
      <StrictMode>
        <I18nextProvider i18n={i18nClient().instance}>
          <RouterProvider router={appRouter()} />
        </I18nextProvider>
      </StrictMode>,
    );

  try {
    const starting = bootstrapMainWindow();
    // The router is built while the start-up waits for its first host call.
    appRouter();
    const fillIn = await starting;
    if (!timedOut) {
      renderApp();
      reportShellPainted();
      // The rest waits for the shell's first frame: the answers to its first
      // host calls and the scripts it fetches would otherwise be handled
      // ahead of that frame, on the page's one thread.
      await afterNextPaint();
      // The song table's script, which the start page and every sheet needs,
      // is asked for before the window's stores start loading.
      preloadSongTable().catch((error: unknown) =>
        console.warn("[start] the song table's script did not load:", error),
      );
    }
    await fillIn();
    preloadLaterParts();
  } catch (error) {
    clearTimeout(timer);
    console.error("[MainWindow Bootstrap Failed]", error);
    fail(error);
    return;
  }
  clearTimeout(timer);
  finished = true;
  if (timedOut) {
    renderApp();
    reportShellPainted();
  }
}
