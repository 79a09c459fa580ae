// The boundary around a script's worker. Each script gets a hidden
// `sandbox="allow-scripts"` iframe of its own: its origin is opaque and
// unique, so it shares no storage, cookies or IndexedDB with the
// application, and its content-security policy allows no connection at all
// (no application or asset scheme, no loopback, nothing), no frames and no
// scripts but the frame's own and the worker it starts from a `blob:`
// address. The worker and the page talk over a MessagePort; the frame only
// starts the worker, reports its failure and ends it.
//
// Ending: the frame terminates its worker itself before the frame goes.
// Removing the frame alone lets a worker that loops in WebAssembly run on
// at a full core until the program exits; `Worker.terminate()` stops it.
import workerSource from "virtual:lx-worker-source";

/** The page's end of one sandboxed worker. */
export interface LxWorkerLink {
  post(message: unknown): void;
  /** Every message from the worker, unchecked. */
  onMessage: (data: unknown) => void;
  /** The worker failed to start or crashed. */
  onError: () => void;
  terminate(): void;
}

export type LxWorkerStarter = () => LxWorkerLink;

export const SANDBOX_POLICY =
  "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' blob:; worker-src blob:; child-src blob:; " +
  "connect-src 'none'; img-src 'none'; media-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'";

/** How long an ending frame waits for its worker's end before it goes anyway. */
export const FRAME_END_GRACE_MS = 2_000;

const FRAME_SCRIPT = `
var worker = null;
addEventListener("message", function (e) {
  if (e.source !== parent || !e.data) return;
  if (e.data.lxTerminate === true) {
    if (worker) worker.terminate();
    worker = null;
    parent.postMessage({ lxSandbox: "terminated" }, "*");
    return;
  }
  if (worker || typeof e.data.lxWorkerSource !== "string" || !e.ports || !e.ports[0]) return;
  var failed = function () { parent.postMessage({ lxSandbox: "worker-error" }, "*"); };
  try {
    var url = URL.createObjectURL(new Blob([e.data.lxWorkerSource], { type: "text/javascript" }));
    worker = new Worker(url);
    worker.onerror = function (ev) { ev.preventDefault(); failed(); };
    worker.onmessage = function () {};
    worker.postMessage(null, [e.ports[0]]);
  } catch (err) { failed(); }
});`;

function frameDocument(): string {
  const policy = SANDBOX_POLICY.replace(/"/g, "&quot;");
  return `<!doctype html><meta http-equiv="Content-Security-Policy" content="${policy}"><script>${FRAME_SCRIPT}</script>`;
}

/** Starts one worker in its own sandbox frame, under `parent` (the document's root element by default). */
export function startSandboxedWorker(parent: Element = document.documentElement): LxWorkerLink {
  const channel = new MessageChannel();
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.setAttribute("referrerpolicy", "no-referrer");
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  frame.style.cssText = "display:none";
  frame.srcdoc = frameDocument();
  let ended = false;
  let graceTimer: ReturnType<typeof setTimeout> | undefined;
  const removeFrame = () => {
    clearTimeout(graceTimer);
    window.removeEventListener("message", onFrameMessage);
    frame.remove();
  };
  const link: LxWorkerLink = {
    post: (message) => channel.port1.postMessage(message),
    onMessage: () => {},
    onError: () => {},
    terminate() {
      if (ended) return;
      ended = true;
      channel.port1.onmessage = null;
      channel.port1.close();
      // The frame ends its worker and says so; the frame goes then (or after the grace time).
      graceTimer = setTimeout(removeFrame, FRAME_END_GRACE_MS);
      try {
        frame.contentWindow?.postMessage({ lxTerminate: true }, "*");
      } catch {
        removeFrame();
      }
    },
  };
  function onFrameMessage(event: MessageEvent): void {
    if (event.source !== frame.contentWindow) return;
    const data = event.data as { lxSandbox?: unknown } | null;
    if (!data || typeof data !== "object") return;
    if (data.lxSandbox === "terminated" && ended) removeFrame();
    else if (data.lxSandbox === "worker-error" && !ended) link.onError();
  }
  channel.port1.onmessage = (event) => {
    if (!ended) link.onMessage(event.data);
  };
  window.addEventListener("message", onFrameMessage);
  frame.addEventListener(
    "load",
    () => {
      if (ended) return;
      frame.contentWindow?.postMessage({ lxWorkerSource: workerSource }, "*", [channel.port2]);
    },
    { once: true },
  );
  parent.appendChild(frame);
  return link;
}
