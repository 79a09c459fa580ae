// The side drawer: slides in from the right over an optional overlay.
import { useEffect, useRef, type ReactNode } from "react";
import { AnimatePresence, m, useReducedMotion } from "framer-motion";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";
import { Button } from "./controls";
import { cx } from "./cx";
import { MotionFeatures } from "./motion";
import "./drawer.css";

const OUTSIDE_IGNORED =
  '[role="menu"], [role="dialog"], [role="alertdialog"], [role="alert"], [data-click-outside-ignore]';

export function Drawer({
  open,
  onClose,
  title,
  closable = true,
  closeOnBackdrop = true,
  closeOnEscape = true,
  showOverlay = true,
  closeOnClickOutside = false,
  className,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  closable?: boolean;
  closeOnBackdrop?: boolean;
  closeOnEscape?: boolean;
  showOverlay?: boolean;
  closeOnClickOutside?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  const { t } = useTranslation();
  const panelRef = useRef<HTMLDivElement>(null);
  const reduced = useReducedMotion();
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (!closeOnEscape || event.key !== "Escape") return;
      event.stopPropagation();
      onClose();
    };
    const onDown = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (!closeOnClickOutside || !target || panelRef.current?.contains(target)) return;
      if (target.closest?.(OUTSIDE_IGNORED)) return;
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("mousedown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("mousedown", onDown, true);
    };
  }, [open, closeOnEscape, closeOnClickOutside, onClose]);
  return (
    <MotionFeatures>
      <AnimatePresence>
        {open ? (
          <>
            {showOverlay ? (
              <m.div
                className="drawer-overlay"
                initial={{ opacity: 0 }}
                animate={{ opacity: 1 }}
                exit={{ opacity: 0 }}
                onMouseDown={() => closeOnBackdrop && onClose()}
              />
            ) : null}
            <m.aside
              ref={panelRef}
              className={cx("drawer see-through", className)}
              initial={{ x: reduced ? 0 : "100%", opacity: reduced ? 0 : 1 }}
              animate={{ x: 0, opacity: 1 }}
              exit={{ x: reduced ? 0 : "100%", opacity: reduced ? 0 : 1 }}
              transition={{ duration: 0.3, ease: [0.16, 1, 0.3, 1] }}
            >
              {title || closable ? (
                <div className="drawer__header">
                  <h2 className="drawer__title">{title}</h2>
                  {closable ? (
                    <Button variant="icon" size="sq" aria-label={t("common.close")} onClick={onClose} icon={<X />} />
                  ) : null}
                </div>
              ) : null}
              {children}
            </m.aside>
          </>
        ) : null}
      </AnimatePresence>
    </MotionFeatures>
  );
}
