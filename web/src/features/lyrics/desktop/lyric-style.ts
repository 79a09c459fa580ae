// The desktop lyric's look from the lyric.* settings; a size that is no
// finite number falls back to this one.
export const FALLBACK_FONT_SIZE = 54;

export function lyricFontSize(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : FALLBACK_FONT_SIZE;
}

export function fontFamilyOf(fontData: unknown): string | undefined {
  if (!fontData || typeof fontData !== "object") return undefined;
  const family = (fontData as { family?: unknown }).family;
  return typeof family === "string" && family ? family : undefined;
}

/**
 * Where a line wider than its box stands: it starts moving once half of its
 * time has passed and reaches its end a little before the next line.
 * Answers the CSS `left` in pixels (0 or negative) and whether it moves.
 */
export function scrollOffset(args: {
  currentTime: number;
  lineTime: number;
  nextTime: number | undefined;
  contentWidth: number;
  boxWidth: number;
}): { left: number; moving: boolean } {
  const { currentTime, lineTime, nextTime, contentWidth, boxWidth } = args;
  const span = nextTime !== undefined && nextTime > lineTime ? nextTime - lineTime : 5;
  const p = ((currentTime - lineTime) / span) * contentWidth;
  if (p > boxWidth * 0.5) {
    return { left: -Math.min((p - boxWidth * 0.5) * 1.1, contentWidth - boxWidth), moving: true };
  }
  return { left: 0, moving: false };
}
