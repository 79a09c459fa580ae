// What a list shows instead of rows: loading, failure, empty, the end of a
// paged list, and a feature that needs a plugin.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { AlertTriangle, Loader2, PackageOpen } from "lucide-react";
import { LoadStatus } from "../music/records";
import { Button } from "./controls";
import { cx } from "./cx";
import "./status-placeholder.css";
import "./list-footer.css";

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
