// The animated background of an iframe theme and the blurhash placeholder
// shown while it loads. The iframe runs in a sandbox without the
// application's origin; an inline page from the pack also gets a content
// policy as the first thing in its document, so it reaches neither the
// application's schemes nor loopback, frames or forms.
export const IFRAME_ID = "themepack-iframe";
export const BLURHASH_ID = "themepack-blurhash";

export const IFRAME_POLICY =
  "default-src 'none'; script-src 'unsafe-inline' data: blob:; style-src 'unsafe-inline' data:; img-src data: blob: https:; " +
  "media-src data: blob: https:; font-src data:; connect-src 'none'; frame-src 'none'; worker-src 'none'; " +
  "form-action 'none'; base-uri 'none'";

/** An inline page with the policy placed before anything it holds. */
export function withFramePolicy(html: string): string {
  return `<!doctype html><meta http-equiv="Content-Security-Policy" content="${IFRAME_POLICY}">` + html;
}

const FULL = "position:fixed;inset:0;width:100%;height:100%;z-index:0;pointer-events:none;transition:opacity .3s;";

export function removeThemeIframe(doc: Document): void {
  doc.getElementById(IFRAME_ID)?.remove();
}

/** Creates the theme iframe: `src` for a remote page, else `html` as its inline document. */
export function createThemeIframe(
  doc: Document,
  page: { src?: string; html?: string },
  onLoad: () => void,
): HTMLIFrameElement {
  removeThemeIframe(doc);
  const frame = doc.createElement("iframe");
  frame.id = IFRAME_ID;
  frame.setAttribute("scrolling", "no");
  frame.setAttribute("frameborder", "0");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.setAttribute("allow", "autoplay; fullscreen");
  frame.setAttribute("referrerpolicy", "no-referrer");
  frame.style.cssText = FULL + "border:0;opacity:0;";
  frame.addEventListener("load", () => {
    frame.style.opacity = "1";
    onLoad();
  });
  if (page.src) frame.src = page.src;
  else if (page.html !== undefined) frame.srcdoc = withFramePolicy(page.html);
  doc.body.insertBefore(frame, doc.body.firstChild);
  return frame;
}

/** Fades the placeholder out and removes it when the fade ends (at the latest after 400 ms). */
export function fadeOutPlaceholder(doc: Document): void {
  const element = doc.getElementById(BLURHASH_ID);
  if (!element) return;
  element.removeAttribute("id");
  element.style.opacity = "0";
  const done = () => element.remove();
  element.addEventListener("transitionend", done, { once: true });
  setTimeout(done, 400);
}

/** Shows the blurhash placeholder; a hash that cannot be decoded leaves it empty. */
export function showPlaceholder(doc: Document, blurHash: string): void {
  doc.getElementById(BLURHASH_ID)?.remove();
  const element = doc.createElement("div");
  element.id = BLURHASH_ID;
  element.style.cssText = FULL;
  doc.body.insertBefore(element, doc.body.firstChild);
  void import("blurhash")
    .then(({ decode }) => {
      const pixels = decode(blurHash, 32, 32);
      const canvas = doc.createElement("canvas");
      canvas.width = 32;
      canvas.height = 32;
      canvas.style.cssText = "width:100%;height:100%;display:block;";
      const context = canvas.getContext("2d");
      if (!context) return;
      const image = context.createImageData(32, 32);
      image.data.set(pixels);
      context.putImageData(image, 0, 0);
      element.appendChild(canvas);
    })
    .catch(() => {
      // An undecodable hash leaves the placeholder empty.
    });
}
