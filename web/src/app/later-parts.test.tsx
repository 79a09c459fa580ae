// @vitest-environment jsdom
// A dialog from its own script: once fetched it shows in the very render that
// opens it (one dialog opened from another leaves no frame without either);
// opened before, the stand-in shows until it comes, and it is not mounted
// again afterwards. Fetching the later parts survives one that fails.
import { act, Suspense, useState, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  vi.resetModules();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  host = document.createElement("div");
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  vi.restoreAllMocks();
});

function Dialog({ title }: { title: string }) {
  const [typed, setTyped] = useState("");
  return (
    <div className="modal">
      {title}
      <input value={typed} onChange={(e) => setTyped(e.target.value)} />
    </div>
  );
}

const show = (Later: ComponentType<{ title: string }>, title: string) =>
  root.render(
    <Suspense fallback={<span>stand-in</span>}>
      <Later title={title} />
    </Suspense>,
  );

describe("later parts", () => {
  it("a fetched dialog shows in the render that opens it", async () => {
    const { laterComponent, preloadLaterParts } = await import("./later-parts");
    const Later = laterComponent(async () => Dialog);
    preloadLaterParts();
    await act(async () => {});
    act(() => show(Later, "新建歌单"));
    expect(host.querySelector(".modal")?.textContent).toBe("新建歌单");
  });

  it("a dialog opened before its script came shows the stand-in, then itself, mounted once", async () => {
    const { laterComponent } = await import("./later-parts");
    let arrive!: (component: typeof Dialog) => void;
    const Later = laterComponent(() => new Promise<typeof Dialog>((resolve) => (arrive = resolve)));
    act(() => show(Later, "a"));
    expect(host.textContent).toBe("stand-in");
    await act(async () => arrive(Dialog));
    const input = host.querySelector("input")!;
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(input, "跑步");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => show(Later, "b"));
    expect(host.querySelector(".modal")?.textContent).toBe("b");
    expect(host.querySelector("input")).toBe(input);
    expect(input.value).toBe("跑步");
  });

  it("fetching the later parts goes on past one that fails, and logs it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { laterPart, preloadLaterParts } = await import("./later-parts");
    const loads = [vi.fn(() => Promise.reject(new Error("gone"))), vi.fn(async () => 1)];
    for (const load of loads) laterPart(load);
    preloadLaterParts();
    await act(async () => {});
    expect(loads.map((load) => load.mock.calls.length)).toEqual([1, 1]);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
