// The two building blocks of every settings section: a card with a title,
// a subtitle and an optional action at the header's right, and a row with a
// label, a description and its control.
import type { ReactNode } from "react";
import "./settings-card.css";

export function SettingsCard({
  title,
  subtitle,
  action,
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="settings-card">
      <header className="settings-card__header">
        <div className="settings-card__heading">
          <h2 className="settings-card__title">{title}</h2>
          {subtitle ? <p className="settings-card__subtitle">{subtitle}</p> : null}
        </div>
        {action ? <div className="settings-card__action">{action}</div> : null}
      </header>
      <div className="settings-card__rows">{children}</div>
    </section>
  );
}

export function SettingsCardRow({
  label,
  description,
  control,
}: {
  label: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
}) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <div className="settings-row__label">{label}</div>
        {description ? <div className="settings-row__description">{description}</div> : null}
      </div>
      {control !== undefined ? <div className="settings-row__control">{control}</div> : null}
    </div>
  );
}
