// A script's description as safe markup: Markdown rendered by marked, then
// cleaned by DOMPurify down to text formatting and links. Nothing in the
// result loads anything (no images, frames, media, styles or forms), and a
// link keeps only an address that is absolute http(s); every other link
// (mailto, file, javascript, relative, UNC) is left without an address.
import DOMPurify from "dompurify";
import { marked } from "marked";
import { openableLink } from "./source-actions";

const ALLOWED_TAGS = [
  "a",
  "b",
  "blockquote",
  "br",
  "code",
  "del",
  "em",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "hr",
  "i",
  "li",
  "ol",
  "p",
  "pre",
  "s",
  "strong",
  "table",
  "tbody",
  "td",
  "th",
  "thead",
  "tr",
  "ul",
];

export function descriptionHtml(markdown: string): string {
  const html = marked.parse(markdown, { breaks: true, gfm: true, async: false }) as string;
  const purify = DOMPurify();
  purify.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName !== "A") return;
    const href = openableLink(node.getAttribute("href"));
    if (href) node.setAttribute("href", href);
    else node.removeAttribute("href");
    node.setAttribute("rel", "noopener noreferrer");
  });
  return purify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR: ["href", "title"], ALLOW_DATA_ATTR: false });
}
