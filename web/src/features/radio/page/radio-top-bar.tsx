// The page's top bar: leaving, the search, the globe or genre view, the
// history and favourites drawers, full screen and the window buttons.
import { useTranslation } from "react-i18next";
import { ArrowLeft, Expand, Globe2, History, Minimize, Orbit, Search, Star } from "lucide-react";
import { Button } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import { WindowButtons } from "@/shared/ui/window-buttons";
import type { RadioMode } from "./page-sources";
import type { Panel } from "./use-panels";
import { useFullscreen } from "./use-fullscreen";

export interface RadioTopBarProps {
  mode: RadioMode;
  layout: "globe" | "genres";
  panel: Panel;
  historyCount: number;
  historyOpen: boolean;
  favoritesCount: number;
  favoritesOpen: boolean;
  onLeave: () => void;
  onSearch: (opener: HTMLElement) => void;
  onLayout: (layout: "globe" | "genres") => void;
  onDrawer: (which: "favorites" | "history") => void;
}

export function RadioTopBar({
  mode,
  layout,
  panel,
  historyCount,
  historyOpen,
  favoritesCount,
  favoritesOpen,
  onLeave,
  onSearch,
  onLayout,
  onDrawer,
}: RadioTopBarProps) {
  const { t } = useTranslation();
  const { fullscreen, toggleFullscreen } = useFullscreen();
  return (
    <header className="radio-top" data-drag-region="">
      <Button
        variant="icon"
        size="sq"
        className="radio-top__exit"
        title={t("radio.exit")}
        aria-label={t("radio.exit")}
        icon={<ArrowLeft />}
        onClick={onLeave}
      />
      <span className="radio-top__title">{t("radio.title")}</span>
      <div className="radio-top__spacer" />
      <div className="radio-top__tools">
        <Button
          id="radio-search-button"
          variant="icon"
          size="sq"
          className={cx(panel === "search" && "is-active")}
          title={t("radio.search_station")}
          aria-label={t("radio.search_station")}
          icon={<Search />}
          onClick={(event) => onSearch(event.currentTarget)}
        />
        {mode === "international" ? (
          <Button
            variant="icon"
            size="sq"
            className="radio-top__view"
            title={layout === "globe" ? t("radio.genre_nebula") : t("radio.globe")}
            aria-label={layout === "globe" ? t("radio.genre_nebula") : t("radio.globe")}
            icon={layout === "globe" ? <Orbit /> : <Globe2 />}
            onClick={() => onLayout(layout === "globe" ? "genres" : "globe")}
          />
        ) : null}
        <Button
          variant="ghost"
          size="sm"
          className={cx("radio-top__count", historyOpen && "is-active")}
          title={t("radio.history")}
          aria-label={t("radio.history")}
          aria-expanded={historyOpen}
          icon={<History />}
          onClick={() => onDrawer("history")}
        >
          {historyCount}
        </Button>
        <Button
          variant="ghost"
          size="sm"
          className={cx("radio-top__count", favoritesOpen && "is-active")}
          title={t("radio.favorites")}
          aria-label={t("radio.favorites")}
          aria-expanded={favoritesOpen}
          icon={<Star />}
          onClick={() => onDrawer("favorites")}
        >
          {favoritesCount}
        </Button>
        <Button
          variant="icon"
          size="sq"
          title={fullscreen ? t("radio.exit_fullscreen") : t("radio.fullscreen")}
          aria-label={fullscreen ? t("radio.exit_fullscreen") : t("radio.fullscreen")}
          icon={fullscreen ? <Minimize /> : <Expand />}
          onClick={toggleFullscreen}
        />
      </div>
      <WindowButtons block="radio-top" />
    </header>
  );
}
