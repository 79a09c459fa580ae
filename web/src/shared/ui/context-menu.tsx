// The context menu, kept inside the window, and the host that shows the
// window's one registered menu slot.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useAtomValue, getDefaultStore } from "jotai";
import { cx } from "./cx";
import {
  contextMenuAtom,
  contextMenuBuilder,
  hideContextMenu,
  type ContextMenuItem,
  type MenuPosition,
} from "./overlays";
import "./context-menu.css";

const store = getDefaultStore();

/** Keeps a menu of `size` inside the window, 4 px from every edge. */
export function clampMenu(
  position: MenuPosition,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): MenuPosition {
  let { x, y } = position;
  if (x + size.width > viewport.width) x = viewport.width - size.width - 4;
  if (y + size.height > viewport.height) y = viewport.height - size.height - 4;
  return { x: Math.max(4, x), y: Math.max(4, y) };
}

export function ContextMenu({
  visible,
  position,
  items,
  onClose,
  children,
}: {
  visible: boolean;
  position: MenuPosition;
  items?: ContextMenuItem[];
  onClose: () => void;
  children?: ReactNode;
}) {
  const menuRef = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<MenuPosition | null>(null);
  useLayoutEffect(() => {
    setPlaced(null);
    if (!visible) return;
    const frame = requestAnimationFrame(() => {
      const menu = menuRef.current;
      if (!menu) return;
      setPlaced(
        clampMenu(
          position,
          { width: menu.offsetWidth, height: menu.offsetHeight },
          { width: window.innerWidth, height: window.innerHeight },
        ),
      );
    });
    return () => cancelAnimationFrame(frame);
  }, [visible, position]);
  useEffect(() => {
    if (!visible) return;
    const onDown = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    const onScroll = () => onClose();
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [visible, onClose]);
  if (!visible) return null;
  const at = placed ?? position;
  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      className="context-menu see-through"
      style={{ left: at.x, top: at.y, visibility: placed ? "visible" : "hidden" }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {children ??
        items?.map((item, index) =>
          item.type === "separator" ? (
            <div key={`sep-${index}`} className="context-menu__separator" role="separator" />
          ) : (
            <button
              key={item.id}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              className={cx(
                "context-menu__item",
                item.danger && "context-menu__item--danger",
                item.disabled && "is-disabled",
              )}
              onClick={() => {
                if (item.disabled) return;
                item.onClick?.();
                onClose();
              }}
            >
              <span className="context-menu__icon">{item.icon}</span>
              <span className="context-menu__label">{item.label}</span>
            </button>
          ),
        )}
    </div>,
    document.body,
  );
}

export function ContextMenuHost() {
  const slot = useAtomValue(contextMenuAtom, { store });
  if (!slot) return null;
  const builder = contextMenuBuilder(slot.name);
  if (!builder) return null;
  return <ContextMenu visible position={slot.position} items={builder(slot.context)} onClose={hideContextMenu} />;
}
