// The full-screen player's scrolling lyric: the current line in the middle,
// drag to look around (the view then holds for 4 s), click a line to seek.
import { useEffect, useRef } from "react";
import type { LyricItem } from "../lrc-parser";

export const DRAG_THRESHOLD_PX = 5;
export const DRAG_HOLD_MS = 4000;

/** Where the list scrolls so that the line's middle sits at the list's middle. */
export function centredScrollTop(lineTop: number, lineHeight: number, listHeight: number): number {
  return lineTop - listHeight / 2 + lineHeight / 2;
}

export function LyricList(props: {
  items: LyricItem[];
  currentIndex: number | undefined;
  scale: number;
  showTranslation: boolean;
  onSeek: (seconds: number) => void;
  now?: () => number;
}) {
  const { items, currentIndex, scale, showTranslation, onSeek } = props;
  const now = props.now ?? Date.now;
  const list = useRef<HTMLDivElement>(null);
  const firstScroll = useRef(true);
  const lastDragEnd = useRef(-Infinity);
  const press = useRef<{ y: number; top: number; dragging: boolean } | null>(null);
  const endedDrag = useRef(false);

  useEffect(() => {
    const el = list.current;
    if (!el || currentIndex === undefined) return;
    // An index change during the hold counts as seen.
    if (now() - lastDragEnd.current < DRAG_HOLD_MS) return;
    const line = el.querySelector<HTMLElement>(`[data-index="${currentIndex}"]`);
    if (!line) return;
    const reduce = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    el.scrollTo({
      top: centredScrollTop(line.offsetTop, line.offsetHeight, el.clientHeight),
      behavior: firstScroll.current || reduce ? "auto" : "smooth",
    });
    firstScroll.current = false;
  }, [currentIndex, items, now]);

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || !list.current) return;
    press.current = { y: e.clientY, top: list.current.scrollTop, dragging: false };
    endedDrag.current = false;
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const p = press.current;
    if (!p || !list.current) return;
    const dy = e.clientY - p.y;
    if (!p.dragging && Math.abs(dy) > DRAG_THRESHOLD_PX) {
      p.dragging = true;
      list.current.setPointerCapture?.(e.pointerId);
    }
    if (p.dragging) list.current.scrollTop = p.top - dy;
  };
  const onPointerUp = () => {
    const p = press.current;
    press.current = null;
    if (p?.dragging) {
      lastDragEnd.current = now();
      endedDrag.current = true;
    }
  };

  return (
    <div
      ref={list}
      className="fs-lyric"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
    >
      <div className="fs-lyric__edge" />
      {items.map((item) => {
        const current = item.index === currentIndex;
        return (
          <div
            key={item.index}
            data-index={item.index}
            className={`fs-lyric__line${current ? " is-active" : ""}`}
            style={{ fontSize: `${(current ? 32 : 22) * scale}px` }}
            onClick={() => {
              if (endedDrag.current) {
                endedDrag.current = false;
                return;
              }
              onSeek(item.time);
            }}
          >
            <div>{item.lrc}</div>
            {showTranslation && item.translation ? (
              <div className="fs-lyric__translation">{item.translation}</div>
            ) : null}
          </div>
        );
      })}
      <div className="fs-lyric__edge" />
    </div>
  );
}
