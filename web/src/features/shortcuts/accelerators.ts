// Stored key combinations: the actions they send, how a stored combination
// becomes tinykeys' syntax, how it is shown, and how a key press is recorded.

/** The eight commands a shortcut can send, in the settings list's order. */
export const SHORTCUT_ACTIONS = [
  { command: "play/pause", labelKey: "settings.shortcut.action_play_pause" },
  { command: "skip-next", labelKey: "settings.shortcut.action_next" },
  { command: "skip-previous", labelKey: "settings.shortcut.action_previous" },
  { command: "volume-up", labelKey: "settings.shortcut.action_volume_up" },
  { command: "volume-down", labelKey: "settings.shortcut.action_volume_down" },
  { command: "toggle-desktop-lyric", labelKey: "settings.shortcut.action_desktop_lyric" },
  { command: "like/dislike", labelKey: "settings.shortcut.action_like_dislike" },
  { command: "toggle-minimode", labelKey: "settings.shortcut.action_toggle_minimode" },
] as const;

export type ShortcutCommand = (typeof SHORTCUT_ACTIONS)[number]["command"];

/** `shortCut.shortcuts`: per command, per scope ("local" only), a key list or null. */
export type ShortcutBindings = Record<
  string,
  { local?: string[] | null; [scope: string]: string[] | null | undefined }
>;

/** The bindings held in the setting's value; none when it is no object. */
export function bindingsOf(value: Record<string, unknown> | null | undefined): ShortcutBindings | undefined {
  return value && typeof value === "object" ? (value as ShortcutBindings) : undefined;
}

const MODIFIER_ALIASES: Record<string, string> = {
  ctrl: "Control",
  control: "Control",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
  meta: "Meta",
  cmd: "Meta",
  command: "Meta",
  super: "Meta",
  cmdorctrl: "$mod",
  commandorcontrol: "$mod",
};

const KEY_ALIASES: Record<string, string> = {
  return: "Enter",
  enter: "Enter",
  backspace: "Backspace",
  delete: "Delete",
  del: "Delete",
  tab: "Tab",
  escape: "Escape",
  esc: "Escape",
  space: "Space",
  up: "ArrowUp",
  down: "ArrowDown",
  left: "ArrowLeft",
  right: "ArrowRight",
  pageup: "PageUp",
  pagedown: "PageDown",
  home: "Home",
  end: "End",
  mediaplaypause: "MediaPlayPause",
  mediastop: "MediaStop",
  medianexttrack: "MediaTrackNext",
  mediaprevioustrack: "MediaTrackPrevious",
  volumeup: "AudioVolumeUp",
  volumedown: "AudioVolumeDown",
  volumemute: "AudioVolumeMute",
  plus: "+",
  numadd: "+",
  numsub: "-",
  numdec: ".",
  nummult: "*",
  numdiv: "/",
};

/** "CmdOrCtrl+Shift+P" → "$mod+Shift+p" (tinykeys' syntax). */
export function normalizeAccelerator(text: string): string {
  const parts = text
    .replace(/ /g, "Space")
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
  const modifiers: string[] = [];
  let key = "";
  for (const part of parts) {
    const lower = part.toLowerCase();
    const modifier = MODIFIER_ALIASES[lower];
    if (modifier) modifiers.push(modifier);
    else key = KEY_ALIASES[lower] ?? part;
  }
  if (/^[A-Z]$/.test(key)) key = key.toLowerCase();
  return [...modifiers, key].filter((piece) => piece.length > 0).join("+");
}

/** The text a stored key name is shown as; `platform` is the global context's. */
function displayName(name: string, platform: string): string {
  switch (name) {
    case "CmdOrCtrl":
    case "Control":
      return "Ctrl";
    // The key Windows labels with its logo is "Super" on Linux desktops.
    case "Meta":
      return platform === "win32" ? "Win" : "Super";
    case " ":
      return "Space";
    case "ArrowUp":
      return "↑";
    case "ArrowDown":
      return "↓";
    case "ArrowLeft":
      return "←";
    case "ArrowRight":
      return "→";
    case "Escape":
      return "Esc";
    case "Delete":
      return "Del";
    case "Backspace":
      return "⌫";
    case "Plus":
      return "+";
    default:
      return name;
  }
}

/** ["CmdOrCtrl", "Shift", "P"] → "Ctrl + Shift + P". */
export function formatBinding(keys: readonly string[], platform: string): string {
  return keys.map((key) => displayName(key, platform)).join(" + ");
}

const MODIFIER_KEYS = new Set(["Control", "Meta", "Alt", "Shift"]);

/**
 * The key list a key press records, or null while only modifiers are held.
 * The plus key is stored as "Plus": a "+" inside the list could not be split
 * back out of the joined text the bindings are matched from.
 */
export function recordKeyPress(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">,
): string[] | null {
  const keys: string[] = [];
  if (event.ctrlKey || event.metaKey) keys.push("CmdOrCtrl");
  if (event.altKey) keys.push("Alt");
  if (event.shiftKey) keys.push("Shift");
  if (MODIFIER_KEYS.has(event.key)) return null;
  const key = event.key === "+" ? "Plus" : event.key.length === 1 ? event.key.toUpperCase() : event.key;
  keys.push(key);
  return keys;
}

/**
 * The bindings after `command` takes `keys` in `scope`: every other command
 * holding the same combination in that scope loses it.
 */
export function assignBinding(
  stored: ShortcutBindings | undefined,
  command: string,
  keys: string[],
  scope = "local",
): ShortcutBindings {
  const next: ShortcutBindings = { ...(stored ?? {}) };
  const joined = keys.join("+");
  for (const [other, binding] of Object.entries(next)) {
    if (other === command) continue;
    const held = binding?.[scope];
    if (Array.isArray(held) && held.join("+") === joined) next[other] = { ...binding, [scope]: null };
  }
  next[command] = { ...(next[command] ?? {}), [scope]: keys };
  return next;
}

/** The bindings after `command`'s binding in `scope` is cleared. */
export function clearBinding(stored: ShortcutBindings | undefined, command: string, scope = "local"): ShortcutBindings {
  const next: ShortcutBindings = { ...(stored ?? {}) };
  next[command] = { ...(next[command] ?? {}), [scope]: null };
  return next;
}
