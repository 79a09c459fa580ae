// The base dialog and the two dialogs every window registers.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { AnimatePresence, m } from "framer-motion";
import { useTranslation } from "react-i18next";
import { X } from "lucide-react";
import { Button } from "./controls";
import { cx } from "./cx";
import { MotionFeatures } from "./motion";
import type { ModalPropsOf, RegisteredModalProps } from "./overlays";
import "./modal.css";

declare module "./overlays" {
  interface ModalPropsMap {
    ConfirmModal: ModalPropsOf<typeof ConfirmModal>;
    TextModal: ModalPropsOf<typeof TextModal>;
  }
}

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
