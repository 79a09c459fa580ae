// The about page's links: content of the build, given to the web build as a
// JSON file (the build setting QIRVO_ABOUT_LINKS). A row or chip without a
// web address is left out; a build without the file shows none.
export interface AboutLinks {
  license?: { name: string; url: string };
  author?: { name?: string; url: string };
  site?: string;
  source?: { host: string; name: string; url: string };
  issues?: string;
  social: { icon?: string; label: string; handle: string; url: string }[];
}

const webAddress = (value: unknown): string | undefined => {
  if (typeof value !== "string") return undefined;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? value : undefined;
  } catch {
    return undefined;
  }
};

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

type Fields = Record<string, unknown>;
const fields = (value: unknown): Fields =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Fields) : {};

/** Reads the build's links; anything unreadable counts as absent. */
export function parseAboutLinks(json: string | undefined): AboutLinks {
  let raw: Fields = {};
  try {
    raw = fields(json ? JSON.parse(json) : {});
  } catch {
    console.warn("[about] the build's links are not JSON; none shown");
  }
  const links: AboutLinks = { social: [] };
  const license = fields(raw.license);
  if (webAddress(license.url) && text(license.name))
    links.license = { name: text(license.name), url: license.url as string };
  const author = fields(raw.author);
  if (webAddress(author.url)) links.author = { name: text(author.name) || undefined, url: author.url as string };
  links.site = webAddress(raw.site);
  const source = fields(raw.source);
  if (webAddress(source.url) && text(source.host))
    links.source = { host: text(source.host), name: text(source.name), url: source.url as string };
  links.issues = webAddress(raw.issues);
  if (Array.isArray(raw.social)) {
    for (const entry of raw.social.map(fields)) {
      const url = webAddress(entry.url);
      if (url && text(entry.label))
        links.social.push({
          icon: text(entry.icon) || undefined,
          label: text(entry.label),
          handle: text(entry.handle),
          url,
        });
    }
  }
  return links;
}

/** The links this build was made with. */
export const buildAboutLinks = (): AboutLinks =>
  parseAboutLinks(import.meta.env.VITE_QIRVO_ABOUT_LINKS as string | undefined);
