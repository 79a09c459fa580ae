// Page side of the radio scene benchmark, injected into a window of the real
// program. It builds the scene in a fixed 1020 × 600 box over the page and
// times each frame as the scene draws it: render plus gl.finish, so the GPU
// (or the software rasteriser) has finished the frame too.
import { WebGLRenderer } from "three";
import { RadioSceneView } from "@/features/radio/scene/radio-scene-view";
import { buildSceneNodes, type SceneStation } from "@/features/radio/scene/placement";

const samples: number[] = [];
let renders = 0;
// three sets `render` on each renderer, so each new scene's renderer is
// wrapped; scenes borrow one renderer in turn, which is wrapped once.
const timed = new WeakSet<WebGLRenderer>();
function timeRenders(renderer: WebGLRenderer): void {
  if (timed.has(renderer)) return;
  timed.add(renderer);
  const render = renderer.render.bind(renderer);
  renderer.render = (...args: Parameters<WebGLRenderer["render"]>) => {
    const t0 = performance.now();
    render(...args);
    renderer.getContext().finish();
    samples.push(performance.now() - t0);
    renders += 1;
  };
}

function stations(count: number): SceneStation[] {
  const codes = ["US", "DE", "CN", "FR", "GB", "BR", "JP", "XX", ""];
  const tags = [["pop"], ["news"], ["rock"], ["jazz"], ["classical"], [], ["dance"], ["country"]];
  return Array.from({ length: count }, (_, i) => ({
    platform: "radio-browser",
    id: `${i.toString(16).padStart(8, "0")}-0000-4000-8000-000000000000`,
    title: `Station ${i}`,
    artist: "",
    radioBrowser: {
      countryCode: codes[i % codes.length]!,
      tags: tags[i % tags.length]!,
      clickCount: (i * 7919) % 100000,
      ...(i % 4 === 0 ? { geoLat: ((i * 37) % 170) - 85, geoLong: ((i * 91) % 358) - 179 } : {}),
    },
  }));
}

let view: RadioSceneView | null = null;
let box: HTMLDivElement | null = null;
const quiet = {
  onHover() {},
  onSelect() {},
  onInteractionStart() {},
  onInteractionEnd() {},
  onContextLost() {},
  onContextRestored() {},
};
const frames = (n: number) =>
  new Promise<void>((resolve, reject) => {
    const start = renders;
    const give_up = setTimeout(
      () => reject(new Error(`${renders - start} of ${n} frames (hidden: ${document.hidden})`)),
      Math.max(20_000, n * 500),
    );
    const check = () => {
      if (renders - start < n) requestAnimationFrame(check);
      else {
        clearTimeout(give_up);
        resolve();
      }
    };
    requestAnimationFrame(check);
  });

const bench = {
  /** A scene with `count` stations ("globe"), or the backdrop alone ("backdrop"). */
  async open(count: number, what: "globe" | "backdrop") {
    bench.close();
    box = document.createElement("div");
    box.style.cssText = "position:fixed;left:0;top:0;width:1020px;height:600px;z-index:99999;background:#121212";
    document.body.appendChild(box);
    view = new RadioSceneView(box, quiet, "bench");
    timeRenders((view as unknown as { renderer: WebGLRenderer }).renderer);
    if (what === "backdrop") view.setLayout("genres", false);
    else view.setNodes(buildSceneNodes(stations(count)));
    await frames(30);
  },
  /** Mean and median frame time over `n` frames, in ms. */
  async measure(n: number) {
    samples.length = 0;
    await frames(n);
    const taken = samples.slice(0, n).sort((a, b) => a - b);
    return {
      frames: taken.length,
      meanMs: taken.reduce((s, v) => s + v, 0) / taken.length,
      medianMs: taken[taken.length >> 1],
    };
  },
  /** Mean time of one centre pick, over `n` picks from moving camera angles. */
  pick(n: number) {
    const t0 = performance.now();
    let hits = 0;
    for (let i = 0; i < n; i += 1) if (view!.getCenterKey() !== null) hits += 1;
    return { picks: n, meanMs: (performance.now() - t0) / n, hits };
  },
  /** Rebuilds the nodes `n` times (the heap must stay flat). */
  async rebuild(count: number, n: number) {
    const list = stations(count);
    for (let i = 0; i < n; i += 1) {
      view!.setNodes(buildSceneNodes(list));
      await frames(2);
    }
  },
  renders: () => renders,
  /** The renderer's count of live geometries and textures. */
  gpuObjects: () => ({ ...(view as unknown as { renderer: WebGLRenderer }).renderer.info.memory }),
  close() {
    view?.dispose();
    box?.remove();
    view = null;
    box = null;
  },
};

(window as unknown as { radioSceneBench: typeof bench }).radioSceneBench = bench;
