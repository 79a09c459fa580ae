// A page of UI-kit pieces for layout tests in a real browser: a song table of
// generated rows in a scrolling container, a select near the window's bottom,
// a tab bar, a progress bar and a context menu. State goes to window.__kit.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { i18nClient } from "../../i18n/i18n-service";
import { providePageClients } from "../../testing/page-clients";
import "../../styles/tokens.css";
import "../../styles/base.css";
import { ProgressBar, Select, TabBar } from "../controls";
import { ContextMenu } from "../context-menu";
import { SongTable } from "../song-table";
import { selectionSize } from "../row-selection";
import type { SongItem } from "../song-ports";

interface KitState {
  selected: number;
  drag: { from: number[]; to: number } | null;
  progress: Array<[string, number]>;
  chosen: string | null;
  renderMs: number;
}
const kitState: KitState = { selected: 0, drag: null, progress: [], chosen: null, renderMs: 0 };
(window as unknown as { __kit: KitState }).__kit = kitState;

export function makeSongs(count: number): SongItem[] {
  return Array.from({ length: count }, (_, i) => ({
    platform: i % 2 ? "QQ" : "酷狗",
    id: String(Math.floor(i / 2)),
    title: `歌曲 ${i + 1}`,
    artist: `歌手 ${i % 97}`,
    album: `专辑 ${i % 31}`,
    duration: 120 + (i % 200),
    artwork: null,
  })) as SongItem[];
}

function KitPage({ rows }: { rows: number }) {
  const [songs] = useState(() => makeSongs(rows));
  const [tab, setTab] = useState("a");
  const [value, setValue] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [choice, setChoice] = useState<string>("v0");
  return (
    <div style={{ display: "flex", height: "100vh" }}>
      <div style={{ width: 420, padding: 16, display: "flex", flexDirection: "column", gap: 24 }}>
        <TabBar
          items={[
            { key: "a", label: "歌曲" },
            { key: "b", label: "歌手和专辑" },
            { key: "c", label: "文件夹" },
          ]}
          activeKey={tab}
          onChange={setTab}
        />
        <div id="progress" style={{ width: 300 }}>
          <ProgressBar
            value={value}
            onDragStart={() => kitState.progress.push(["start", -1])}
            onChange={(v) => {
              kitState.progress.push(["change", v]);
              setValue(v);
            }}
            onDragEnd={(v) => kitState.progress.push(["end", v])}
          />
        </div>
        <button id="menu-anchor" onClick={(event) => setMenu({ x: event.clientX, y: event.clientY })}>
          menu
        </button>
        <ContextMenu
          visible={menu !== null}
          position={menu ?? { x: 0, y: 0 }}
          items={[
            { id: "a", label: "下一首播放" },
            { id: "b", label: "添加到歌单" },
            { type: "separator" },
            { id: "c", label: "删除", danger: true },
          ]}
          onClose={() => setMenu(null)}
        />
        <div style={{ flex: 1 }} />
        <div id="select-bottom">
          <Select
            value={choice}
            options={Array.from({ length: 8 }, (_, i) => ({ value: `v${i}`, label: `选项 ${i}` }))}
            onChange={(v) => {
              kitState.chosen = v;
              setChoice(v);
            }}
          />
        </div>
      </div>
      <main className="l-app-shell__content" style={{ flex: 1, overflowY: "auto" }}>
        <SongTable
          data={songs}
          enableSelection
          enableDragSort
          hideColumns={[]}
          onSelectionChange={(selection) => (kitState.selected = selectionSize(selection))}
          onDragSortEnd={(from, to) => (kitState.drag = { from, to })}
        />
      </main>
    </div>
  );
}

export async function mount(rows: number): Promise<number> {
  document.body.dataset.window = "main";
  await providePageClients();
  const started = performance.now();
  const root = document.createElement("div");
  // Over whatever the page already shows (a benchmark mounts it in the running window).
  root.style.cssText = "position:fixed;inset:0;z-index:5000;background:var(--color-bg-base)";
  document.body.appendChild(root);
  createRoot(root).render(
    <I18nextProvider i18n={i18nClient().instance}>
      <KitPage rows={rows} />
    </I18nextProvider>,
  );
  await new Promise<void>((resolve) => {
    const check = () => (document.querySelector(".song-table__row") ? resolve() : requestAnimationFrame(check));
    check();
  });
  kitState.renderMs = performance.now() - started;
  return kitState.renderMs;
}
