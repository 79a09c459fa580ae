// Saving the current lyric as an LRC or text file.
/** The default file name: the track's title (or "lyrics") with unsafe characters as "_". */
export function lyricFileName(title: string | null | undefined, extension: "lrc" | "txt"): string {
  const base = (title || "lyrics").replace(/[/\\:*?"<>|]/g, "_");
  return `${base}.${extension}`;
}

/** The offset button's text: "无偏移" at 0, else "+1.5s" / "-0.5s". */
export function offsetLabel(seconds: number, noOffset: string): string {
  if (seconds === 0) return noOffset;
  return `${seconds > 0 ? "+" : ""}${seconds.toFixed(1)}s`;
}
