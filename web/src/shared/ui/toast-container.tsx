// The toast list of the page, newest last.
import { useAtomValue, getDefaultStore } from "jotai";
import { AnimatePresence, m } from "framer-motion";
import { useTranslation } from "react-i18next";
import { AlertTriangle, Info, X } from "lucide-react";
import { cx } from "./cx";
import { MotionFeatures } from "./motion";
import { closeToast, toastsAtom } from "./overlays";
import "./toast.css";

const store = getDefaultStore();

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
