// The two drawers: the favourite stations and the stations played lately,
// each with a way to remove a station (and to clear the history).
import { useTranslation } from "react-i18next";
import { FloatingPanel, HistoryClearButton, StationList } from "./page-parts";
import type { PageStation } from "./page-sources";

interface DrawerProps {
  stations: PageStation[];
  onChoose: (station: PageStation) => void;
  onRemove: (station: PageStation) => void;
  onClose: () => void;
  activeId?: string;
}

export function FavoritesDrawer({
  stations,
  label,
  onChoose,
  onRemove,
  onClose,
  activeId,
}: DrawerProps & { label: (station: PageStation) => string }) {
  const { t } = useTranslation();
  return (
    <FloatingPanel className="radio-page__drawer radio-page__favorites" title={t("radio.favorites")} onClose={onClose}>
      {stations.length === 0 ? <div className="radio-float__empty">{t("radio.favorites_empty")}</div> : null}
      <StationList
        stations={stations}
        label={label}
        onChoose={onChoose}
        onRemove={onRemove}
        removeLabel={t("radio.remove_favorite")}
        activeId={activeId}
      />
    </FloatingPanel>
  );
}

export function HistoryDrawer({
  stations,
  onChoose,
  onRemove,
  onClear,
  onClose,
  activeId,
}: DrawerProps & { onClear: () => void }) {
  const { t } = useTranslation();
  return (
    <FloatingPanel
      className="radio-page__drawer radio-page__history"
      title={t("radio.history")}
      onClose={onClose}
      headerExtra={<HistoryClearButton disabled={stations.length === 0} onClear={onClear} />}
    >
      {stations.length === 0 ? <div className="radio-float__empty">{t("radio.history_empty")}</div> : null}
      <StationList
        stations={stations}
        label={(station) => station.artist || t("radio.title")}
        onChoose={onChoose}
        onRemove={onRemove}
        removeLabel={t("radio.remove_history")}
        activeId={activeId}
      />
    </FloatingPanel>
  );
}
