// @vitest-environment jsdom
// The song table in a page: a list of rows that follows a placeholder (a new
// search's first page after its loading state) is in the same commit as the
// answer once the table's script has come after the placeholder's frame, its
// status widgets following in a render of their own; rows answered before
// that script came show once it is in.
import { beforeAll, describe, expect, it } from "vitest";
import { act, useState } from "react";
import { eventually, usePageHarness } from "@/testing/react-page";
import { LoadStatus } from "../music/records";
import { afterNextPaint } from "./next-paint";
import { SongTable } from "./song-table";
import type { SongItem } from "./song-ports";

const page = usePageHarness();
// jsdom measures nothing: the list sees no sizes, so only the rows it is
// told to render at mount appear.
beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
const songs = Array.from(
  { length: 30 },
  (_, i) =>
    ({ platform: "QQ", id: String(i), title: `歌 ${i}`, artist: "歌手", album: "专辑", duration: 200 }) as SongItem,
);

describe("song table", () => {
  // First in the file: the table's script is fetched once per page.
  it("shows rows answered before the table's script came once it is in", async () => {
    const host = await page.render(
      <main className="l-app-shell__content">
        <SongTable data={songs} requestStatus={LoadStatus.Done} />
      </main>,
    );
    await eventually(() => expect(host.querySelectorAll(".song-table__row").length).toBeGreaterThan(0));
    expect(host.querySelector(".song-table__row")?.textContent).toContain("歌 0");
  });

  it("paints the first screen of a list that follows a placeholder in the answer's commit", async () => {
    let show!: (data: SongItem[]) => void;
    function Page() {
      const [data, setData] = useState<SongItem[]>([]);
      show = setData;
      return (
        <main className="l-app-shell__content">
          <SongTable
            data={data}
            requestStatus={data.length ? LoadStatus.Done : LoadStatus.Pending}
            statusColumn={(item) => <span className="probe-status">{item.id}</span>}
          />
        </main>
      );
    }
    const host = await page.render(<Page />);
    expect(host.querySelectorAll(".song-table__row")).toHaveLength(0);
    // The placeholder's frame is out and the table's script has come.
    await act(async () => {
      await afterNextPaint();
      await import("./song-rows");
    });
    await act(async () => show(songs));
    const rows = host.querySelectorAll(".song-table__row");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThanOrEqual(Math.ceil(window.innerHeight / 48));
    expect([...host.querySelectorAll(".probe-status")].map((e) => e.textContent)).toEqual(
      [...rows].map((_, i) => String(i)),
    );
  });
});
