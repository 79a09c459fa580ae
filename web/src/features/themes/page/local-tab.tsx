// The local tab: the default theme, the built-in and installed packs, and
// installing archives.
import { Palette, Plus, Trash2 } from "lucide-react";
import { type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/shared/ui/controls";
import { showContextMenu } from "@/shared/ui/overlays";
import type { ThemePack } from "../model/theme-pack";
import { useCurrentTheme, useThemeList } from "../client/theme-pack-client";
import { confirmUninstall, installArchives, selectPack } from "./pack-actions";
import { ThemeCard } from "./theme-card";

export function LocalTab() {
  const { t } = useTranslation();
  const packs = useThemeList();
  const current = useCurrentTheme();
  const openMenu = (pack: ThemePack) => (event: MouseEvent) => {
    event.preventDefault();
    showContextMenu("LocalThemeMenu", { x: event.clientX, y: event.clientY }, { pack });
  };
  return (
    <>
      <div className="p-theme__actions">
        <Button variant="secondary" icon={<Plus />} onClick={() => void installArchives()}>
          {t("theme.install_theme")}
        </Button>
      </div>
      <div className="p-theme__grid" data-tab="local">
        <ThemeCard
          name={t("theme.default_theme")}
          author={t("settings.about.author_name")}
          isDefault
          active={current === null}
          onActivate={() => void selectPack(null).catch(() => {})}
          footer={
            current === null ? undefined : (
              <Button
                size="sm"
                variant="secondary"
                icon={<Palette />}
                onClick={() => void selectPack(null).catch(() => {})}
              >
                {t("theme.use_theme")}
              </Button>
            )
          }
        />
        {packs.map((pack) => {
          const active = current?.hash === pack.hash;
          const footer =
            active && pack.builtin ? undefined : (
              <>
                {!active ? (
                  <Button
                    size="sm"
                    variant="secondary"
                    icon={<Palette />}
                    onClick={() => void selectPack(pack).catch(() => {})}
                  >
                    {t("theme.use_theme")}
                  </Button>
                ) : null}
                {!pack.builtin ? (
                  <Button
                    size="sm"
                    variant="ghost"
                    danger
                    icon={<Trash2 />}
                    title={t("theme.uninstall_theme")}
                    onClick={() => confirmUninstall(pack)}
                  />
                ) : null}
              </>
            );
          return (
            <ThemeCard
              key={pack.hash + pack.path}
              name={pack.name}
              author={pack.author}
              preview={pack.thumb ?? pack.preview}
              active={active}
              footer={footer}
              onActivate={() => void selectPack(pack).catch(() => {})}
              onContextMenu={openMenu(pack)}
            />
          );
        })}
      </div>
    </>
  );
}
