// The boundary around a script's worker. Each script gets a hidden
// `sandbox="allow-scripts"` iframe of its own: its origin is opaque and
// unique, so it shares no storage, cookies or IndexedDB with the
// application, and its content-security policy allows no connection at all
// (no application or asset scheme, no loopback, nothing), no frames and no
// scripts but the frame's own and the worker it starts from a `blob:`
// address. The worker and the page talk over a MessagePort; the frame only
// starts the worker and reports its failure.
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

const FRAME_SCRIPT = `
addEventListener("message", function start(e) {
  if (e.source !== parent || !e.data || typeof e.data.lxWorkerSource !== "string" || !e.ports || !e.ports[0]) return;
  removeEventListener("message", start);
  var failed = function () { parent.postMessage({ lxSandbox: "worker-error" }, "*"); };
  try {
    var url = URL.createObjectURL(new Blob([e.data.lxWorkerSource], { type: "text/javascript" }));
    var worker = new Worker(url);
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
  const link: LxWorkerLink = {
    post: (message) => channel.port1.postMessage(message),
    onMessage: () => {},
    onError: () => {},
    terminate() {
      if (ended) return;
      ended = true;
      window.removeEventListener("message", onFrameMessage);
      channel.port1.onmessage = null;
      channel.port1.close();
      frame.remove();
    },
  };
  function onFrameMessage(event: MessageEvent): void {
    if (ended || event.source !== frame.contentWindow) return;
    const data = event.data as { lxSandbox?: unknown } | null;
    if (data && typeof data === "object" && data.lxSandbox === "worker-error") link.onError();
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
