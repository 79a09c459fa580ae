// The base dialog, the drawer, the context menu, the toast container, the two
// dialogs every window registers, and the status placeholders.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { AnimatePresence, m, useReducedMotion } from "framer-motion";
import { useAtomValue, getDefaultStore } from "jotai";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { AlertTriangle, Info, Loader2, PackageOpen, X } from "lucide-react";
import { LoadStatus } from "../music/records";
import { Button } from "./controls";
import { cx } from "./cx";
import { MotionFeatures } from "./motion";
import {
  closeToast,
  contextMenuAtom,
  contextMenuBuilder,
  hideContextMenu,
  toastsAtom,
  type ContextMenuItem,
  type MenuPosition,
  type RegisteredModalProps,
  type ModalPropsOf,
} from "./overlays";
import "./modal.css";
import "./drawer.css";
import "./context-menu.css";
import "./toast.css";
import "./status-placeholder.css";
import "./list-footer.css";

declare module "./overlays" {
  interface ModalPropsMap {
    ConfirmModal: ModalPropsOf<typeof ConfirmModal>;
    TextModal: ModalPropsOf<typeof TextModal>;
  }
}

const store = getDefaultStore();

// ---- Modal ------------------------------------------------------------------

export interface ModalBaseProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  subtitle?: ReactNode;
  size?: "sm" | "md" | "lg";
  closeOnBackdrop?: boolean;
  closeOnEscape?: boolean;
  closable?: boolean;
  footer?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function Modal({
  open,
  onClose,
  title,
  subtitle,
  size = "md",
  closeOnBackdrop = true,
  closeOnEscape = true,
  closable = true,
  footer,
  children,
  className,
}: ModalBaseProps) {
  const { t } = useTranslation();
  const panelRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open || !closeOnEscape) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open, closeOnEscape, onClose]);
  return createPortal(
    <MotionFeatures>
      <AnimatePresence>
        {open ? (
          <m.div
            className="modal-backdrop"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.2 }}
            onMouseDown={(event) => {
              if (closeOnBackdrop && !panelRef.current?.contains(event.target as Node)) onClose();
            }}
          >
            <m.div
              ref={panelRef}
              role="dialog"
              aria-modal="true"
              className={cx("modal", `modal--${size}`, className)}
              initial={{ opacity: 0, y: 12, scale: 0.95 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: 12, scale: 0.95 }}
              transition={{ duration: 0.2, ease: [0.16, 1, 0.3, 1] }}
            >
              {title || subtitle || closable ? (
                <div className="modal__header">
                  <div className="modal__heading">
                    {title ? <h2 className="modal__title">{title}</h2> : null}
                    {subtitle ? <p className="modal__subtitle">{subtitle}</p> : null}
                  </div>
                  {closable ? (
                    <Button
                      variant="icon"
                      size="sq"
                      className="modal__close"
                      aria-label={t("common.close")}
                      title={t("common.close")}
                      onClick={onClose}
                      icon={<X />}
                    />
                  ) : null}
                </div>
              ) : null}
              <div className="modal__body">{children}</div>
              {footer ? <div className="modal__footer">{footer}</div> : null}
            </m.div>
          </m.div>
        ) : null}
      </AnimatePresence>
    </MotionFeatures>,
    document.body,
  );
}

// ---- ConfirmModal, TextModal ------------------------------------------------------

export interface ConfirmModalProps {
  title?: string;
  message?: string;
  description?: string;
  confirmText?: string;
  cancelText?: string;
  onConfirm?: () => unknown;
  confirmDanger?: boolean;
}

export function ConfirmModal({
  close,
  title,
  message,
  description,
  confirmText,
  cancelText,
  onConfirm,
  confirmDanger = false,
}: RegisteredModalProps<ConfirmModalProps>) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await onConfirm?.();
      close();
    } catch {
      // The caller reports its own failure; the dialog stays for another try.
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      onClose={close}
      title={title}
      size="sm"
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={close}>
            {cancelText ?? t("common.cancel")}
          </Button>
          <Button
            variant={confirmDanger ? "secondary" : "primary"}
            danger={confirmDanger}
            loading={busy}
            onClick={confirm}
          >
            {confirmText ?? t("common.confirm")}
          </Button>
        </>
      }
    >
      {message ? <p className="modal__message">{message}</p> : null}
      {description ? <p className="modal__description">{description}</p> : null}
    </Modal>
  );
}

export function TextModal({ close, title, content }: RegisteredModalProps<{ title?: string; content?: string }>) {
  return (
    <Modal open onClose={close} title={title} size="md">
      <p className="modal__message">{content}</p>
    </Modal>
  );
}

// ---- Drawer -------------------------------------------------------------------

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

// ---- ContextMenu ----------------------------------------------------------------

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

// ---- Toasts -------------------------------------------------------------------

/** Beyond the widest toast (320 px) and its margin from the window's edge. */
const TOAST_LEAVE_PX = 360;

export function ToastContainer() {
  const { t } = useTranslation();
  const toasts = useAtomValue(toastsAtom, { store });
  return (
    <div className="toast-container" aria-live="polite">
      <MotionFeatures>
        <AnimatePresence initial={false}>
          {toasts.map((toast) => (
            <m.div
              key={toast.id}
              role={toast.type === "warn" ? "alert" : "status"}
              className={cx("toast see-through", `toast--${toast.type}`)}
              initial={{ opacity: 0, x: 40 }}
              animate={{ opacity: 1, x: 0 }}
              // A leaving toast slides out past the window's edge rather than
              // fading in place: half see-through, it would let the page's
              // buttons show through its text.
              exit={{ x: TOAST_LEAVE_PX }}
              transition={{ duration: 0.2 }}
              layout
            >
              <span className="toast__icon">
                {toast.type === "warn" ? <AlertTriangle aria-hidden /> : <Info aria-hidden />}
              </span>
              <div className="toast__content">
                <div className="toast__title">{toast.title}</div>
                {toast.description ? <div className="toast__description">{toast.description}</div> : null}
              </div>
              {toast.actionLabel && toast.onAction ? (
                <button
                  type="button"
                  className="toast__action"
                  onClick={() => {
                    toast.onAction?.();
                    closeToast(toast.id);
                  }}
                >
                  {toast.actionLabel}
                </button>
              ) : null}
              {toast.closable ? (
                <button
                  type="button"
                  className="toast__close"
                  aria-label={t("common.close")}
                  onClick={() => closeToast(toast.id)}
                >
                  <X aria-hidden />
                </button>
              ) : null}
            </m.div>
          ))}
        </AnimatePresence>
      </MotionFeatures>
    </div>
  );
}

// ---- placeholders -----------------------------------------------------------------

export function StatusPlaceholder({
  status,
  isEmpty = false,
  errorIcon,
  errorTitle,
  errorDescription,
  onRetry,
  emptyIcon,
  emptyTitle,
  emptyDescription,
  emptyActionLabel,
  onEmptyAction,
}: {
  status: LoadStatus;
  isEmpty?: boolean;
  errorIcon?: ReactNode;
  errorTitle?: string;
  errorDescription?: string;
  onRetry?: () => void;
  emptyIcon?: ReactNode;
  emptyTitle?: string;
  emptyDescription?: string;
  emptyActionLabel?: string;
  onEmptyAction?: () => void;
}) {
  const { t } = useTranslation();
  if (status === LoadStatus.Idle || (status === LoadStatus.Done && !isEmpty)) return null;
  if (status === LoadStatus.Pending) {
    return (
      <div className="status-placeholder status-placeholder--pending">
        <Loader2 className="status-placeholder__spinner spin" aria-hidden />
        <span>{t("common.loading")}…</span>
      </div>
    );
  }
  const error = status === LoadStatus.Error;
  const title = error ? (errorTitle ?? t("status.load_error")) : (emptyTitle ?? t("status.empty"));
  const description = error ? errorDescription : emptyDescription;
  return (
    <div className={cx("status-placeholder", error ? "status-placeholder--error" : "status-placeholder--empty")}>
      <div className="status-placeholder__icon">
        {error ? (errorIcon ?? <AlertTriangle aria-hidden />) : (emptyIcon ?? <PackageOpen aria-hidden />)}
      </div>
      <div className="status-placeholder__title">{title}</div>
      {description ? <div className="status-placeholder__description">{description}</div> : null}
      {error && onRetry ? (
        <Button variant="secondary" size="sm" onClick={onRetry}>
          {t("common.retry")}
        </Button>
      ) : null}
      {!error && emptyActionLabel && onEmptyAction ? (
        <Button size="sm" onClick={onEmptyAction}>
          {emptyActionLabel}
        </Button>
      ) : null}
    </div>
  );
}

export function ListFooter({ status, onRetry }: { status: LoadStatus; onRetry?: () => void }) {
  const { t } = useTranslation();
  if (status === LoadStatus.Idle) return null;
  if (status === LoadStatus.Pending) {
    return (
      <div className="list-footer">
        <Loader2 className="list-footer__spinner spin" aria-hidden />
        <span>{t("status.loading_more")}…</span>
      </div>
    );
  }
  if (status === LoadStatus.Error) {
    return (
      <div className="list-footer list-footer--error">
        <span>{t("status.load_error")}</span>
        <span aria-hidden>·</span>
        <button type="button" className="list-footer__retry" onClick={onRetry}>
          {t("status.click_to_retry")}
        </button>
      </div>
    );
  }
  return (
    <div className="list-footer list-footer--done">
      <span className="list-footer__rule" />
      <span>{t("status.no_more")}</span>
      <span className="list-footer__rule" />
    </div>
  );
}

export function PluginFeatureUnavailable({ featureName }: { featureName: string }) {
  const navigate = useNavigate();
  return (
    <div className="status-placeholder status-placeholder--empty">
      <div className="status-placeholder__icon">
        <PackageOpen aria-hidden />
      </div>
      <div className="status-placeholder__title">{`尚未安装支持「${featureName}」功能的插件`}</div>
      <div className="status-placeholder__description">安装支持此功能的插件后即可使用</div>
      <Button size="sm" onClick={() => navigate("/plugin-manager")}>
        前往插件管理
      </Button>
    </div>
  );
}
