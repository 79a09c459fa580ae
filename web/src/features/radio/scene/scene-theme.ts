// The scene's colours, read from the look's style variables, and whether the
// look is light.
import { Color } from "three";

export interface SceneTheme {
  background: Color;
  brand: Color;
  text: Color;
  border: Color;
  accent: Color;
  light: boolean;
}

const VARIABLES = [
  ["background", "--color-bg-base", "#121212"],
  ["brand", "--color-text-brand", "#34d399"],
  ["text", "--color-text-primary", "#ffffff"],
  ["border", "--color-border-strong", "#6c8178"],
  ["accent", "--color-status-warn-fill", "#fbbf24"],
] as const;

/** A CSS colour of the forms the looks use (#rgb, #rrggbb, rgb(), rgba()); alpha is dropped. */
export function parseCssColor(text: string): Color | null {
  const value = text.trim();
  if (/^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(value)) return new Color(value);
  const rgb = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(value);
  if (!rgb) return null;
  const [r, g, b] = rgb.slice(1, 4).map((part) => Math.min(255, Number(part)) / 255);
  return new Color().setRGB(r!, g!, b!, "srgb");
}

function luminance(color: Color): number {
  const srgb = { r: 0, g: 0, b: 0 };
  color.getRGB(srgb, "srgb");
  return 0.2126 * srgb.r + 0.7152 * srgb.g + 0.0722 * srgb.b;
}

export function readSceneTheme(element: Element): SceneTheme {
  const style = getComputedStyle(element);
  const entries = VARIABLES.map(
    ([name, variable, fallback]) =>
      [name, parseCssColor(style.getPropertyValue(variable)) ?? new Color(fallback)] as const,
  );
  const colors = Object.fromEntries(entries) as Omit<SceneTheme, "light">;
  return { ...colors, light: luminance(colors.background) > 0.25 };
}
