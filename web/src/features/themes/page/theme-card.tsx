// A theme's card: its look, name and author, badges, and a footer of buttons.
import { type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "@/shared/ui/controls";

export function ThemeCard({
  name,
  author,
  preview,
  isDefault,
  active,
  isNew,
  footer,
  onActivate,
  onContextMenu,
}: {
  name: string;
  author?: string;
  preview?: string;
  isDefault?: boolean;
  active: boolean;
  isNew?: boolean;
  footer?: ReactNode;
  onActivate: () => void;
  onContextMenu?: (event: MouseEvent) => void;
}) {
  const { t } = useTranslation();
  let picture: ReactNode;
  if (isDefault) picture = <div className="theme-card__look theme-card__look--default" />;
  else if (preview?.startsWith("#")) picture = <div className="theme-card__look" style={{ background: preview }} />;
  else if (preview) picture = <img className="theme-card__picture" src={preview} alt="" draggable={false} />;
  else picture = <div className="theme-card__look theme-card__look--fallback" />;
  const onKey = (event: KeyboardEvent) => {
    if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      onActivate();
    }
  };
  return (
    <div
      className={"theme-card" + (active ? " is-active" : "")}
      role="button"
      tabIndex={0}
      data-theme-name={name}
      onClick={onActivate}
      onKeyDown={onKey}
      onContextMenu={onContextMenu}
    >
      <div className="theme-card__preview">
        {picture}
        <div className="theme-card__badges">
          {active ? <Badge variant="filled">{t("theme.in_use")}</Badge> : null}
          {!active && isNew ? <Badge variant="tint">{t("theme.badge_new")}</Badge> : null}
        </div>
      </div>
      <div className="theme-card__info">
        <div className="theme-card__name" title={name}>
          {name}
        </div>
        {author ? <div className="theme-card__author">{author}</div> : null}
      </div>
      {footer ? (
        <div className="theme-card__footer" onClick={(event) => event.stopPropagation()}>
          {footer}
        </div>
      ) : null}
    </div>
  );
}
