// The settings tab "about": the application card (version, links, the
// update check), the diagnostics card and the contact card.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Code, Globe, Link2, Mail, MessageCircle, Rss, Tv } from "lucide-react";
import { globalContext } from "@/shared/infra/bridge";
import { systemUtilClient } from "@/shared/system/clients";
import { Button, ExternalLink } from "@/shared/ui/controls";
import { DiagnosticsSettings } from "@/shared/ui/diagnostics-settings";
import { showModal } from "@/shared/ui/overlays";
import { SettingsCard } from "@/shared/ui/settings-card";
import { buildAboutLinks, type AboutLinks } from "./about-links";
import "./about-settings.css";

const CHIP_ICONS: Record<string, ReactNode> = {
  web: <Globe />,
  mail: <Mail />,
  rss: <Rss />,
  video: <Tv />,
  chat: <MessageCircle />,
  code: <Code />,
};

function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="about__row">
      <span className="about__label">{label}</span>
      <span className="about__value">{children}</span>
    </div>
  );
}

export function AboutSettingsSection({ links = buildAboutLinks() }: { links?: AboutLinks }) {
  const { t } = useTranslation();
  // A build without a signing key or a release source offers no update.
  const configured = globalContext().updateConfigured;
  const [hint, setHint] = useState(() => (configured ? "" : t("settings.about.update_not_configured")));
  const [checking, setChecking] = useState(false);

  const check = async () => {
    setHint("");
    setChecking(true);
    try {
      const result = await systemUtilClient().checkUpdate();
      if (result.update) showModal("UpdateModal", { updateInfo: result.update });
      else setHint(t("settings.about.already_latest_v2"));
    } catch {
      setHint(t("settings.about.check_update_failed"));
    } finally {
      setChecking(false);
    }
  };

  return (
    <div className="about">
      <SettingsCard
        title={t("settings.about.title")}
        subtitle={t("settings.about.subtitle")}
        action={
          <div className="about__check">
            <span className="about__hint" role="status">
              {hint}
            </span>
            <Button
              variant="secondary"
              size="sm"
              loading={checking}
              disabled={!configured}
              onClick={() => void check()}
            >
              {t("settings.about.check_update_btn")}
            </Button>
          </div>
        }
      >
        <div className="about__columns">
          <div className="about__column">
            <Row label={t("settings.about.current_version_label")}>v{globalContext().appVersion}</Row>
            {links.license ? (
              <Row label="License">
                <ExternalLink href={links.license.url}>{links.license.name}</ExternalLink>
              </Row>
            ) : null}
            {links.author ? (
              <Row label={t("settings.about.author_label")}>
                <ExternalLink href={links.author.url}>
                  {links.author.name ?? t("settings.about.author_name")}
                </ExternalLink>
              </Row>
            ) : null}
          </div>
          <div className="about__column">
            {links.site ? (
              <Row label={t("settings.about.official_site_link")}>
                <ExternalLink href={links.site}>{links.site}</ExternalLink>
              </Row>
            ) : null}
            {links.source ? (
              <Row label={links.source.host}>
                <ExternalLink href={links.source.url}>{links.source.name || "QirvoPlayer"}</ExternalLink>
              </Row>
            ) : null}
            {links.issues ? (
              <Row label={t("settings.about.issues_link")}>
                <ExternalLink href={links.issues}>{links.issues}</ExternalLink>
              </Row>
            ) : null}
          </div>
        </div>
      </SettingsCard>
      <DiagnosticsSettings />
      {links.social.length > 0 ? (
        <SettingsCard
          title={t("settings.about.contact_author_title")}
          subtitle={t("settings.about.contact_author_subtitle")}
        >
          <div className="about__chips">
            {links.social.map((entry) => (
              <ExternalLink key={entry.url} href={entry.url} className="about__chip">
                <span className="about__chip-icon" aria-hidden>
                  {CHIP_ICONS[entry.icon ?? ""] ?? <Link2 />}
                </span>
                <span className="about__chip-label">{entry.label}</span>
                {entry.handle ? <span className="about__chip-handle">{entry.handle}</span> : null}
              </ExternalLink>
            ))}
          </div>
        </SettingsCard>
      ) : null}
    </div>
  );
}
