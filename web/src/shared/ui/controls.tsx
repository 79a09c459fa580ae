// Form controls and small building blocks of the main window.
import {
  forwardRef,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type ChangeEvent,
  type InputHTMLAttributes,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";
import { Check, ChevronDown, Loader2, X } from "lucide-react";
import { systemUtilClient } from "../system/clients";
import { cx } from "./cx";
import "./button.css";
import "./input.css";
import "./toggle.css";
import "./chip.css";
import "./badge.css";
import "./scroll-area.css";
import "./choice-group.css";
import "./select.css";
import "./tab-bar.css";
import "./progress-bar.css";
import "./external-link.css";

// ---- Button -------------------------------------------------------------------

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "prefix"> {
  variant?: "primary" | "secondary" | "ghost" | "icon";
  size?: "sm" | "md" | "sq";
  loading?: boolean;
  danger?: boolean;
  icon?: ReactNode;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant = "primary",
    size = "md",
    loading = false,
    danger = false,
    icon,
    disabled,
    className,
    children,
    type = "button",
    ...rest
  },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cx(
        "btn",
        `btn--${variant}`,
        `btn--${size}`,
        danger && "btn--danger",
        (disabled || loading) && "is-disabled",
        className,
      )}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      {...rest}
    >
      {loading ? (
        <Loader2 className="btn__icon spin" aria-hidden />
      ) : icon ? (
        <span className="btn__icon">{icon}</span>
      ) : null}
      {children !== undefined && children !== null && children !== false ? (
        <span className="btn__label">{children}</span>
      ) : null}
    </button>
  );
});

// ---- Input --------------------------------------------------------------------

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "prefix"> {
  prefix?: ReactNode;
  suffix?: ReactNode;
  hasError?: boolean;
  allowClear?: boolean;
  onClear?: () => void;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { prefix, suffix, hasError, disabled, allowClear, onClear, className, value, defaultValue, onChange, ...rest },
  outerRef,
) {
  const { t } = useTranslation();
  const innerRef = useRef<HTMLInputElement | null>(null);
  const controlled = value !== undefined;
  const [ownValue, setOwnValue] = useState(String(defaultValue ?? ""));
  const shown = controlled ? String(value ?? "") : ownValue;
  const setRefs = (node: HTMLInputElement | null) => {
    innerRef.current = node;
    if (typeof outerRef === "function") outerRef(node);
    else if (outerRef) outerRef.current = node;
  };
  const clear = () => {
    innerRef.current?.focus();
    if (!controlled) {
      setOwnValue("");
      if (innerRef.current) innerRef.current.value = "";
    }
    onClear?.();
    if (onChange && innerRef.current) {
      const target = innerRef.current;
      // An own "value" on a stand-in: assigning it would call the input's setter on a non-input.
      onChange({
        target: Object.create(target, { value: { value: "" } }),
        currentTarget: target,
      } as ChangeEvent<HTMLInputElement>);
    }
  };
  return (
    <div className={cx("input", hasError && "has-error", disabled && "is-disabled", className)}>
      {prefix ? <span className="input__prefix">{prefix}</span> : null}
      <input
        ref={setRefs}
        className="input__field"
        disabled={disabled}
        // Without `value` the field stays uncontrolled: React copies a
        // controlled field's value into its markup, a password included.
        {...(controlled ? { value: shown } : { defaultValue })}
        onChange={(event) => {
          if (!controlled) setOwnValue(event.target.value);
          onChange?.(event);
        }}
        {...rest}
      />
      {allowClear && !disabled && shown !== "" ? (
        <button
          type="button"
          className="input__clear"
          aria-label={t("common.clear")}
          onMouseDown={(event) => event.preventDefault()}
          onClick={clear}
        >
          <X aria-hidden />
        </button>
      ) : null}
      {suffix ? <span className="input__suffix">{suffix}</span> : null}
    </div>
  );
});

// ---- Toggle, Chip, Badge, ScrollArea -------------------------------------------

export function Toggle({
  checked = false,
  onChange,
  disabled,
}: {
  checked?: boolean;
  onChange?: (next: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      className={cx("toggle", checked && "is-on", disabled && "is-disabled")}
      onClick={() => onChange?.(!checked)}
    >
      <span className="toggle__thumb" />
    </button>
  );
}

export function Chip({
  label,
  active,
  disabled,
  prefix,
  suffix,
  onClick,
  className,
  title,
}: {
  label: ReactNode;
  active?: boolean;
  disabled?: boolean;
  prefix?: ReactNode;
  suffix?: ReactNode;
  onClick?: (event: ReactMouseEvent<HTMLButtonElement>) => void;
  className?: string;
  title?: string;
}) {
  return (
    <button
      type="button"
      className={cx("chip", active && "is-active", disabled && "is-disabled", className)}
      aria-pressed={active ?? false}
      disabled={disabled}
      onClick={onClick}
      title={title}
    >
      {prefix}
      <span className="chip__label">{label}</span>
      {suffix}
    </button>
  );
}

export function Badge({
  variant = "outline",
  colorScheme = "default",
  className,
  title,
  children,
}: {
  variant?: "outline" | "tint" | "filled";
  colorScheme?: "default" | "warn" | "danger";
  className?: string;
  title?: string;
  children: ReactNode;
}) {
  return (
    <span className={cx("badge", `badge--${variant}`, `badge--${colorScheme}`, className)} title={title}>
      {children}
    </span>
  );
}

export function ScrollArea({
  orientation = "vertical",
  hideScrollbar,
  className,
  children,
}: {
  orientation?: "vertical" | "horizontal";
  hideScrollbar?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div
      className={cx("scroll-area", `scroll-area--${orientation}`, hideScrollbar && "scroll-area--hidden", className)}
    >
      {children}
    </div>
  );
}

// ---- CheckboxGroup, RadioGroup ---------------------------------------------------

export interface ChoiceOption<V> {
  value: V;
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
}

/** The list after pressing `option`: removed when present, appended otherwise. */
export function toggledChoice<V>(list: readonly V[], option: V): V[] {
  return list.includes(option) ? list.filter((value) => value !== option) : [...list, option];
}

export function CheckboxGroup<V>({
  value,
  options,
  onChange,
  disabled,
}: {
  value: readonly V[];
  options: ChoiceOption<V>[];
  onChange: (next: V[]) => void;
  disabled?: boolean;
}) {
  return (
    <div className="checkbox-group" role="group">
      {options.map((option) => {
        const checked = value.includes(option.value);
        const off = disabled || option.disabled;
        return (
          <button
            key={String(option.value)}
            type="button"
            role="checkbox"
            aria-checked={checked}
            disabled={off}
            className={cx("checkbox-group__option", checked && "is-checked", off && "is-disabled")}
            onClick={() => onChange(toggledChoice(value, option.value))}
          >
            <span className="checkbox-group__box">{checked ? <Check aria-hidden /> : null}</span>
            {option.icon}
            <span>{option.label}</span>
          </button>
        );
      })}
    </div>
  );
}

export function RadioGroup<V>({
  value,
  options,
  onChange,
  disabled,
}: {
  value: V;
  options: ChoiceOption<V>[];
  onChange: (next: V) => void;
  disabled?: boolean;
}) {
  return (
    <div className="radio-group" role="radiogroup">
      {options.map((option) => {
        const checked = option.value === value;
        const off = disabled || option.disabled;
        return (
          <button
            key={String(option.value)}
            type="button"
            role="radio"
            aria-checked={checked}
            disabled={off}
            className={cx("radio-group__option", checked && "is-checked", off && "is-disabled")}
            onClick={() => {
              if (!off) onChange(option.value);
            }}
          >
            {option.icon}
            <span>{option.label}</span>
          </button>
        );
      })}
    </div>
  );
}

// ---- Select -------------------------------------------------------------------

export interface SelectOption<V> {
  value: V;
  label: string;
  disabled?: boolean;
}

export const SELECT_MAX_LIST = 260;
export const SELECT_OPTION_H = 40;

export interface SelectPlacement {
  upward: boolean;
  maxHeight: number;
}

/**
 * Where a select list opens: downward unless the room below is short of the
 * list and the room above is larger; `limits` are the clip edges of the
 * window and every scrolling ancestor.
 */
export function selectPlacement(
  trigger: { top: number; bottom: number },
  limits: { top: number; bottom: number },
  optionCount: number,
): SelectPlacement {
  const below = limits.bottom - trigger.bottom - 8;
  const above = trigger.top - limits.top - 8;
  const wanted = Math.min(SELECT_MAX_LIST, optionCount * SELECT_OPTION_H + 8);
  const upward = below < wanted && above > below;
  const room = upward ? above : below;
  return { upward, maxHeight: Math.max(0, Math.min(SELECT_MAX_LIST, room)) };
}

function clippingAncestors(element: HTMLElement): HTMLElement[] {
  const found: HTMLElement[] = [];
  for (let node = element.parentElement; node; node = node.parentElement) {
    if (getComputedStyle(node).overflowY !== "visible") found.push(node);
  }
  return found;
}

export function Select<V>({
  value,
  options,
  onChange,
  placeholder,
  disabled,
  className,
}: {
  value: V | undefined;
  options: SelectOption<V>[];
  onChange: (next: V) => void;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<SelectPlacement>({ upward: false, maxHeight: SELECT_MAX_LIST });
  const rootRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const chosen = options.find((option) => option.value === value);
  const label = chosen?.label ?? placeholder ?? t("common.select_hint");

  const place = useCallback(() => {
    const root = rootRef.current;
    if (!root) return;
    const ancestors = clippingAncestors(root);
    let bottom = window.innerHeight;
    let top = 0;
    for (const ancestor of ancestors) {
      const rect = ancestor.getBoundingClientRect();
      bottom = Math.min(bottom, rect.bottom);
      top = Math.max(top, rect.top);
    }
    setPlacement(selectPlacement(root.getBoundingClientRect(), { top, bottom }, options.length));
  }, [options.length]);

  useLayoutEffect(() => {
    if (!open || !rootRef.current) return;
    place();
    const ancestors = clippingAncestors(rootRef.current);
    window.addEventListener("resize", place);
    for (const ancestor of ancestors) ancestor.addEventListener("scroll", place);
    const onDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("resize", place);
      for (const ancestor of ancestors) ancestor.removeEventListener("scroll", place);
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, place]);

  useEffect(() => {
    if (open) listRef.current?.querySelector<HTMLElement>(".is-selected")?.scrollIntoView({ block: "nearest" });
  }, [open]);

  return (
    <div
      ref={rootRef}
      className={cx(
        "select",
        open && "is-open",
        disabled && "is-disabled",
        placement.upward && "is-flipped",
        className,
      )}
    >
      <button
        type="button"
        className="select__trigger"
        title={chosen?.label}
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <span className={cx("select__value", !chosen && "select__value--placeholder")}>{label}</span>
        <ChevronDown className="select__chevron" aria-hidden />
      </button>
      {open ? (
        <ul
          ref={listRef}
          className="select__list see-through"
          role="listbox"
          style={{ maxHeight: placement.maxHeight }}
        >
          {options.map((option) => (
            <li
              key={String(option.value)}
              role="option"
              aria-selected={option.value === value}
              aria-disabled={option.disabled || undefined}
              className={cx(
                "select__option",
                option.value === value && "is-selected",
                option.disabled && "is-disabled",
              )}
              onClick={() => {
                if (option.disabled) return;
                setOpen(false);
                onChange(option.value);
              }}
            >
              <span>{option.label}</span>
              {option.value === value ? <Check className="select__check" aria-hidden /> : null}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

// ---- TabBar -------------------------------------------------------------------

export interface TabItem {
  key: string;
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
}

export interface IndicatorBox {
  left: number;
  width: number;
  top: number;
}

/** The indicator under the active tab, in the bar's own (scrolled) coordinates. */
export function tabIndicator(
  bar: { left: number; top: number; scrollLeft: number },
  tab: { left: number; width: number; bottom: number },
): IndicatorBox {
  return { left: tab.left - bar.left + bar.scrollLeft, width: tab.width, top: tab.bottom - bar.top + 4 };
}

export function TabBar({
  items,
  activeKey,
  onChange,
  mode = "wrap",
  className,
}: {
  items: TabItem[];
  activeKey: string;
  onChange: (key: string) => void;
  mode?: "wrap" | "scroll";
  className?: string;
}) {
  const barRef = useRef<HTMLDivElement>(null);
  const [indicator, setIndicator] = useState<IndicatorBox | null>(null);

  const measure = useCallback(() => {
    const bar = barRef.current;
    const tab = bar?.querySelector<HTMLElement>(`[data-tab-key="${CSS.escape(activeKey)}"]`);
    if (!bar || !tab) {
      setIndicator(null);
      return;
    }
    const barRect = bar.getBoundingClientRect();
    const tabRect = tab.getBoundingClientRect();
    setIndicator(tabIndicator({ left: barRect.left, top: barRect.top, scrollLeft: bar.scrollLeft }, tabRect));
    if (mode === "scroll") {
      if (tabRect.left < barRect.left)
        bar.scrollTo({ left: bar.scrollLeft + tabRect.left - barRect.left, behavior: "smooth" });
      else if (tabRect.right > barRect.right)
        bar.scrollTo({ left: bar.scrollLeft + tabRect.right - barRect.right, behavior: "smooth" });
    }
  }, [activeKey, mode]);

  useLayoutEffect(() => {
    measure();
  }, [measure, items]);

  useEffect(() => {
    const bar = barRef.current;
    if (!bar || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(bar);
    return () => observer.disconnect();
  }, [measure]);

  return (
    <div ref={barRef} className={cx("tab-bar", `tab-bar--${mode}`, className)} role="tablist">
      {items.map((item) => (
        <button
          key={item.key}
          type="button"
          role="tab"
          data-tab-key={item.key}
          aria-selected={item.key === activeKey}
          disabled={item.disabled}
          className={cx("tab-bar__tab", item.key === activeKey && "is-active", item.disabled && "is-disabled")}
          onClick={() => onChange(item.key)}
        >
          {item.icon}
          <span>{item.label}</span>
        </button>
      ))}
      {indicator ? (
        <span
          className="tab-bar__indicator"
          style={{ left: indicator.left, width: indicator.width, top: indicator.top }}
        />
      ) : null}
    </div>
  );
}

// ---- ProgressBar ----------------------------------------------------------------

/** The pointer's place on a track as a whole percentage, 0..100. */
export function progressAt(pointerX: number, track: { left: number; width: number }): number {
  if (!(track.width > 0)) return 0;
  const value = Math.round(((pointerX - track.left) / track.width) * 100);
  return Math.min(100, Math.max(0, value));
}

const clampPercent = (value: number) => Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));

export function ProgressBar({
  value,
  buffered = 0,
  variant = "slim",
  interactive = true,
  onChange,
  onDragStart,
  onDragEnd,
  className,
  label,
  indeterminate = false,
}: {
  value: number;
  buffered?: number;
  /** The amount is unknown: a sweeping bar without a value. */
  indeterminate?: boolean;
  variant?: "slim" | "thick" | "labeled";
  interactive?: boolean;
  onChange?: (value: number) => void;
  onDragStart?: () => void;
  onDragEnd?: (value: number) => void;
  className?: string;
  label?: string;
}) {
  const trackRef = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const shown = clampPercent(value);
  const shownBuffered = clampPercent(buffered);

  const onMouseDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!interactive || event.button !== 0 || !trackRef.current) return;
    event.preventDefault();
    const track = trackRef.current;
    const at = (x: number) => progressAt(x, track.getBoundingClientRect());
    let last = at(event.clientX);
    setDragging(true);
    onDragStart?.();
    onChange?.(last);
    const move = (moveEvent: MouseEvent) => {
      last = at(moveEvent.clientX);
      onChange?.(last);
    };
    const up = (upEvent: MouseEvent) => {
      last = at(upEvent.clientX);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      setDragging(false);
      onDragEnd?.(last);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  return (
    <div
      className={cx(
        "progress-bar",
        `progress-bar--${variant}`,
        interactive && "progress-bar--interactive",
        indeterminate && "progress-bar--indeterminate",
        dragging && "is-dragging",
        className,
      )}
      onMouseDown={onMouseDown}
      role={interactive ? "slider" : "progressbar"}
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.round(shown)}
    >
      <div ref={trackRef} className="progress-bar__track">
        {variant === "slim" && shownBuffered > 0 ? (
          <div className="progress-bar__buffered" style={{ width: `${shownBuffered}%` }} />
        ) : null}
        <div className="progress-bar__fill" style={{ width: `${shown}%` }} />
        {variant === "slim" ? <div className="progress-bar__thumb" style={{ left: `${shown}%` }} /> : null}
      </div>
      {variant === "labeled" ? <span className="progress-bar__label">{Math.round(shown)}%</span> : null}
    </div>
  );
}

// ---- ExternalLink -------------------------------------------------------------

export function ExternalLink({
  href,
  onNavigate,
  className,
  children,
}: {
  href: string;
  onNavigate?: (href: string) => void;
  className?: string;
  children: ReactNode;
}) {
  const navigate = onNavigate ?? ((address: string) => systemUtilClient().openExternal(address));
  return (
    <a
      href={href}
      className={cx("external-link", className)}
      onClick={(event) => {
        event.preventDefault();
        navigate(href);
      }}
    >
      {children}
    </a>
  );
}
