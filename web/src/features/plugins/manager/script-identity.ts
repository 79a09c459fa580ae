// A script's identity (`sourceHash`) and its display name.

/** Two 32-bit FNV-style words over UTF-16 code units, as 16 hex digits. */
export function doubleFnvHex(text: string): string {
  let a = 2166136261;
  let b = 522970236;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619) >>> 0;
    b = Math.imul(b ^ (c + i), 16777619) >>> 0;
  }
  return a.toString(16).padStart(8, "0") + b.toString(16).padStart(8, "0");
}

/** SHA-256 of the UTF-8 text as 64 hex digits; the FNV pair twice when the digest service fails. */
export async function computeSourceHash(code: string): Promise<string> {
  try {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(code));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
  } catch {
    const half = doubleFnvHex(code);
    return half + half;
  }
}

const KNOWN_FILE_KEYS: ReadonlyArray<[string, string]> = [
  ["changqing", "ChangQing（长青）"],
  ["flower", "Flower"],
  ["grass", "Grass"],
  ["huanyin", "HuanYin（幻音）"],
  ["ikun", "ikun"],
  ["juhe", "JuheApi（聚合）"],
  ["lx", "LX"],
  ["qdy", "QDY"],
  ["sixyin", "SixYin"],
  ["xinghai", "XingHai（星海）"],
];

const KNOWN_HEADER_NAMES: Readonly<Record<string, string>> = {
  "野花🌷": "Flower",
  "野草🌾": "Grass",
  长青SVIP音源: "ChangQing（长青）",
  六音音源: "SixYin",
  ikun音源: "ikun",
};

function headerTag(head: string, key: string): string | undefined {
  const m = new RegExp("@" + key + "[ \\t]+([^\\r\\n*]*)").exec(head);
  const value = m?.[1].trim();
  return value ? value : undefined;
}

function quotedField(head: string, key: string): string | undefined {
  const m = new RegExp("\\b" + key + "\\s*:\\s*(['\"])(.*?)\\1").exec(head);
  return m?.[2];
}

export function scriptDisplayName(code: string, location: string): string {
  const loc = location.toLowerCase();
  for (const [key, name] of KNOWN_FILE_KEYS) {
    if (
      loc.includes("/" + key + ".js") ||
      loc.includes("/" + key + "/") ||
      loc.endsWith("/" + key) ||
      loc.includes("remote-" + key) ||
      loc === key
    ) {
      return name;
    }
  }
  const head = code.slice(0, 10_000);
  const name = headerTag(head, "name") ?? quotedField(head, "name");
  const version = headerTag(head, "version") ?? quotedField(head, "version");
  if (!name) return "自定义音源";
  const known = KNOWN_HEADER_NAMES[name];
  if (known) return known;
  if (version && !name.toLowerCase().includes(version.toLowerCase())) return name + " v" + version.replace(/^[vV]/, "");
  return name;
}
