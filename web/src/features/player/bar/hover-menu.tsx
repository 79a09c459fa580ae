// A button with a popover that shows 120 ms after the pointer enters and
// leaves 200 ms after it goes; every enter or leave restarts the timer.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { cx } from "@/shared/ui/cx";

const SHOW_MS = 120;
const HIDE_MS = 200;

export function HoverMenu({
  trigger,
  children,
  className,
}: {
  trigger: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const schedule = (next: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(next), next ? SHOW_MS : HIDE_MS);
  };
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return (
    <div
      className={cx("hover-menu", open && "is-open", className)}
      onMouseEnter={() => schedule(true)}
      onMouseLeave={() => schedule(false)}
    >
      {trigger}
      {open ? <div className="hover-menu__popover see-through">{children}</div> : null}
    </div>
  );
}

/** A vertical 4 × 100 px track set by pointer drags (with pointer capture) and the wheel. */
export function VerticalSlider({
  fraction,
  label,
  valueText,
  onFraction,
  onWheelStep,
}: {
  fraction: number;
  label: string;
  valueText: string;
  onFraction: (pointerY: number, track: DOMRect) => void;
  onWheelStep: (direction: number) => void;
}) {
  const trackRef = useRef<HTMLDivElement>(null);
  const held = useRef(false);
  const at = (y: number) => trackRef.current && onFraction(y, trackRef.current.getBoundingClientRect());
  return (
    <div className="v-slider" onWheel={(event) => onWheelStep(event.deltaY < 0 ? 1 : -1)}>
      <span className="v-slider__value">{valueText}</span>
      <div
        ref={trackRef}
        className="v-slider__track"
        role="slider"
        aria-label={label}
        aria-valuetext={valueText}
        onPointerDown={(event) => {
          held.current = true;
          event.currentTarget.setPointerCapture(event.pointerId);
          at(event.clientY);
        }}
        onPointerMove={(event) => held.current && at(event.clientY)}
        onPointerUp={(event) => {
          held.current = false;
          event.currentTarget.releasePointerCapture(event.pointerId);
        }}
      >
        <div className="v-slider__fill" style={{ height: `${fraction * 100}%` }} />
        <div className="v-slider__thumb" style={{ bottom: `calc(${fraction * 100}% - 5px)` }} />
      </div>
    </div>
  );
}
