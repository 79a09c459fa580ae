// The one lyric line of the desktop lyric window, outlined, and scrolled
// along while it is sung when it is wider than the window.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import type { MusicItem } from "@/shared/music/records";
import { currentAppState, onAppStateKey, useAppState } from "@/shared/sync/auxiliary";
import type { LyricItem } from "../lrc-parser";
import { fontFamilyOf, lyricFontSize, scrollOffset } from "./lyric-style";

/** The text shown: the current line, else title - artist, else "no lyric". */
export function desktopLyricLine(
  musicItem: MusicItem | null | undefined,
  currentLrc: LyricItem | null | undefined,
  noLyric: string,
): string {
  if (musicItem === undefined) return "";
  if (currentLrc) return currentLrc.lrc;
  if (musicItem) return `${musicItem.title ?? ""} - ${musicItem.artist ?? ""}`;
  return noLyric;
}

export function DesktopLyricText() {
  const { t } = useTranslation();
  const musicItem = useAppState<MusicItem | null>("musicItem");
  const currentLrc = useAppState<LyricItem | null>("currentLrc");
  const [fontSize] = useSetting("lyric.fontSize");
  const [fontColor] = useSetting("lyric.fontColor");
  const [strokeColor] = useSetting("lyric.strokeColor");
  const [fontData] = useSetting("lyric.fontData");
  const text = desktopLyricLine(musicItem, currentLrc, t("lyric.no_lyric"));
  const size = lyricFontSize(fontSize);
  const family = fontFamilyOf(fontData);

  const box = useRef<HTMLDivElement>(null);
  const line = useRef<HTMLSpanElement>(null);
  const [widths, setWidths] = useState({ content: 0, box: 0, inner: 0 });
  // Wider than the room inside the padding: a line that only reaches into the
  // padding would otherwise be cut at the edge without the fade.
  const scrollable = widths.content > widths.inner;

  // Measured after each change of text, size or family and on every resize
  // of the window or of the line (a look's font arriving later included).
  useLayoutEffect(() => {
    const measure = () => {
      if (!box.current || !line.current) return;
      const style = getComputedStyle(box.current);
      const boxWidth = box.current.clientWidth;
      const inner = boxWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      const next = { content: line.current.scrollWidth, box: boxWidth, inner };
      setWidths((prev) =>
        prev.content === next.content && prev.box === next.box && prev.inner === next.inner ? prev : next,
      );
    };
    measure();
    const observer = new ResizeObserver(measure);
    if (box.current) observer.observe(box.current);
    if (line.current) observer.observe(line.current);
    return () => observer.disconnect();
  }, [text, size, family]);

  // While scrolling, every progress update moves the line on.
  useEffect(() => {
    const el = line.current;
    if (!el) return;
    el.style.left = "0px";
    el.style.transition = "none";
    if (!scrollable) return;
    return onAppStateKey("progress", (progress) => {
      const state = currentAppState();
      const current = state.currentLrc as LyricItem | null | undefined;
      const full = state.fullLyric as LyricItem[] | null | undefined;
      const time = (progress as { currentTime?: number } | null)?.currentTime;
      if (!current || current.index < 0 || typeof time !== "number") return;
      const next = full?.[current.index + 1];
      const { left, moving } = scrollOffset({
        currentTime: time,
        lineTime: current.time,
        nextTime: next?.time,
        contentWidth: widths.content,
        boxWidth: widths.box,
      });
      el.style.transition = moving ? "left 900ms linear" : "none";
      el.style.left = `${left}px`;
    });
  }, [scrollable, widths, text]);

  return (
    <div ref={box} className={`desktop-lyric${scrollable ? " is-scrollable" : ""}`} data-drag-region="deep">
      <span
        ref={line}
        className="desktop-lyric__line"
        style={{
          color: fontColor,
          WebkitTextStrokeColor: strokeColor,
          fontSize: `${size}px`,
          fontFamily: family ? `"${family}"` : undefined,
          position: scrollable ? "relative" : undefined,
        }}
      >
        {text}
      </span>
    </div>
  );
}
