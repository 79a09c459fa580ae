// The radio explorer: a full-window page whose stations are points of the 3D
// scene. A drag or zoom tunes the station under the crosshair; search,
// category chips, favourites, history, the station panel and the window
// buttons float above. This file puts the page's parts together.
import { useCallback, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { RadioScene, type RadioSceneHandle } from "../scene/radio-scene";
import { GENRE_FAMILIES } from "../scene/placement";
import { ChipBar, FloatingPanel, StationPanel } from "./page-parts";
import { usePageSources, type PageStation } from "./page-sources";
import { DirectoryNotice, DirectoryWarning } from "./directory-status";
import { RadioTopBar } from "./radio-top-bar";
import { SearchResults } from "./search-results";
import { FavoritesDrawer, HistoryDrawer } from "./station-drawers";
import { TuningCrosshair } from "./tuning-crosshair";
import { usePageKeys } from "./page-keys";
import { useAutoTuner } from "./use-auto-tuner";
import { ALL, usePageLabels } from "./use-page-labels";
import { usePanels } from "./use-panels";
import { useRestartOn } from "./use-restart";
import { useRadioSettings } from "./use-radio-settings";
import { keyOf, useStationSelection } from "./use-station-selection";
import { useStationPlayer } from "./use-station-player";
import { MAX_QUERY, useModeDirectory, useStationSearch } from "./use-stations";
import "./radio-page.css";

// Where leaving the page goes when there is no earlier page to go back to.
const LEAVE_FALLBACK_PATH = "/recommend-sheets";

export function RadioPage() {
  const { t } = useTranslation();
  const sources = usePageSources();
  const navigate = useNavigate();
  const { mode, platform, region, countryCode, filters } = useRadioSettings();

  const [genre, setGenre] = useState<string>(ALL);
  const [category, setCategory] = useState<string>(ALL);
  const [layoutChoice, setLayoutChoice] = useState<"globe" | "genres">("globe");
  const layout = mode === "domestic" ? "globe" : layoutChoice;
  const [webglLost, setWebglLost] = useState(false);
  const scene = useRef<RadioSceneHandle>(null);
  const panels = usePanels();
  const { panel, query } = panels;

  const exploreFilters = useMemo(() => (genre !== ALL ? { ...filters, tag: genre } : filters), [filters, genre]);
  const directory = useModeDirectory(sources, {
    mode,
    filters: exploreFilters,
    region: mode === "domestic" ? region : "",
    category: mode === "domestic" ? category : ALL,
  });
  const search = useStationSearch(sources, {
    mode,
    panel,
    query,
    filters,
    tag: genre !== ALL ? genre : undefined,
    directory: directory.stations,
  });
  const favorites = sources.useFavorites(platform);
  const history = sources.useHistory(platform);
  const playback = sources.usePlayback();

  // ---- scene nodes and selection -------------------------------------------------

  const playingStation = playback.station && playback.station.platform === platform ? playback.station : null;
  const playingKey =
    playingStation && ["buffering", "playing", "paused"].includes(playback.state) ? keyOf(playingStation) : null;
  const selection = useStationSelection({ stations: directory.stations, platform, mode, playingKey, scene });
  const { nodes, nodeByKey, selectedKey, selectedNode, selectedStation } = selection;

  // ---- playback and tuning ---------------------------------------------------------

  const player = useStationPlayer(sources, platform, playback);
  const tuner = useAutoTuner({
    centerKey: () => scene.current?.getCenterKey() ?? null,
    mayTune: () => !panels.anythingOpen,
    select: (key) => selection.setSelectedKey(key),
    play: (key) => {
      const station = nodeByKey.get(key)?.station as PageStation | undefined;
      if (station) play(station, true);
    },
  });
  const play = (station: PageStation, automatic = false) =>
    void player.playStation(station, automatic).then((started) => {
      if (started) tuner.tuner.noteStart();
    });

  // Changing mode, region or filters starts the exploration over; the lock stays.
  useRestartOn(JSON.stringify([mode, region, filters]), () => {
    tuner.tuner.cancel();
    setGenre(ALL);
    setCategory(ALL);
    selection.reset();
    panels.reset();
    scene.current?.highlightGenreFamily(null);
  });

  // ---- choosing a station, the chips ---------------------------------------------------

  const choose = (station: PageStation) => {
    selection.focus(station);
    play(station);
    panels.closeAll(search.results);
  };

  const chooseChip = (key: string, opener: HTMLElement | null) => {
    if (mode === "international") {
      setGenre(key);
      const family = GENRE_FAMILIES.find((entry) => entry.tag === key)?.family ?? null;
      if (layout === "genres") {
        scene.current?.highlightGenreFamily(family);
        if (family) scene.current?.focusGenreFamily(family);
      }
    } else setCategory(key);
    panels.openPanel("category", opener);
  };

  // ---- navigation list, play button, favourites ---------------------------------------

  const navigation = panels.navList ?? selection.shownStations;
  const step = (direction: 1 | -1) => {
    if (!navigation.length) return;
    const index = selectedStation ? navigation.findIndex((station) => station.id === selectedStation.id) : -1;
    const next =
      index < 0
        ? direction === 1
          ? 0
          : navigation.length - 1
        : (index + direction + navigation.length) % navigation.length;
    choose(navigation[next]!);
  };

  const isCurrent =
    !!selectedStation &&
    !!playback.station &&
    playback.station.platform === selectedStation.platform &&
    playback.station.id === selectedStation.id;
  const onPlayButton = () => {
    if (!selectedStation) return;
    if (isCurrent && playback.state !== "error" && playback.state !== "idle") sources.togglePlayPause();
    else play(selectedStation);
  };
  const isFavorite = (station: PageStation | null) => !!station && favorites.some((entry) => entry.id === station.id);
  const toggleFavorite = () => {
    if (selectedStation) void sources.toggleFavorite(selectedStation);
  };

  // ---- leaving, keys ----------------------------------------------------------------

  const leave = useCallback(() => {
    sources.stop();
    const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (index > 0) navigate(-1);
    else navigate(LEAVE_FALLBACK_PATH);
  }, [navigate, sources]);
  const closePanel = () => panels.closePanel(search.results);

  usePageKeys({
    closePanel: panel ? closePanel : null,
    closeDrawer: panels.favoritesOpen
      ? () => panels.setFavoritesOpen(false)
      : panels.historyOpen
        ? () => panels.setHistoryOpen(false)
        : null,
    leave,
    actions: {
      "/": panels.openSearch,
      g: () => mode === "international" && setLayoutChoice((current) => (current === "globe" ? "genres" : "globe")),
      f: toggleFavorite,
      l: tuner.toggleLock,
      " ": onPlayButton,
      ArrowLeft: () => step(-1),
      ArrowRight: () => step(1),
    },
  });

  // ---- the page -----------------------------------------------------------------------

  const { placeOf, chips, activeChip, categoryHeading } = usePageLabels({
    sources,
    mode,
    genre,
    category,
    region,
    countryCode,
  });
  const emptyText =
    mode === "domestic" && category === "bilingual" && !query.trim() ? t("radio.bilingual_empty") : t("radio.empty");
  const resultsBody = (
    <SearchResults
      search={search}
      showEmpty={panel === "category" || !!query.trim()}
      emptyText={emptyText}
      label={placeOf}
      onChoose={choose}
      activeId={selectedStation?.id}
    />
  );

  const onSearchKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    const native = event.nativeEvent;
    if (event.key === "Enter" && !native.isComposing && native.keyCode !== 229 && search.results[0])
      choose(search.results[0]);
  };

  return (
    <div className="radio-page" data-mode={mode} data-layout={layout} data-tuning={tuner.tuning}>
      <RadioScene
        ref={scene}
        nodes={nodes}
        layout={layout}
        selectedKey={selectedKey}
        playingKey={playingKey}
        livePlaying={playback.state === "playing" && !!playingKey}
        onHover={selection.setHoveredKey}
        onSelect={selection.setSelectedKey}
        onInteractionStart={() => tuner.tuner.interactionStart()}
        onInteractionEnd={(key) => tuner.tuner.interactionEnd(key)}
        onContextLost={() => setWebglLost(true)}
        onContextRestored={() => setWebglLost(false)}
      />
      {webglLost ? (
        <div className="radio-page__lost" role="alert">
          {t("radio.webgl_lost")}
        </div>
      ) : null}

      <RadioTopBar
        mode={mode}
        layout={layout}
        panel={panel}
        historyCount={history.length}
        historyOpen={panels.historyOpen}
        favoritesCount={favorites.length}
        favoritesOpen={panels.favoritesOpen}
        onLeave={leave}
        onSearch={(opener) => (panel === "search" ? closePanel() : panels.openPanel("search", opener))}
        onLayout={setLayoutChoice}
        onDrawer={panels.toggleDrawer}
      />

      {panel === "search" ? (
        <FloatingPanel className="radio-page__search" title={t("radio.search_station")} onClose={closePanel}>
          <input
            ref={panels.searchInput}
            className="radio-float__input"
            value={query}
            maxLength={MAX_QUERY * 2}
            placeholder={t("radio.search_placeholder")}
            aria-label={t("radio.search_station")}
            onChange={(event) => panels.setQuery(event.target.value)}
            onKeyDown={onSearchKey}
          />
          {resultsBody}
        </FloatingPanel>
      ) : null}
      {panels.favoritesOpen ? (
        <FavoritesDrawer
          stations={favorites}
          label={placeOf}
          onChoose={choose}
          onRemove={(station) => void sources.removeFavorite(station)}
          onClose={() => panels.setFavoritesOpen(false)}
          activeId={selectedStation?.id}
        />
      ) : null}
      {panels.historyOpen ? (
        <HistoryDrawer
          stations={history}
          onChoose={choose}
          onRemove={(station) => void sources.removeHistory(station)}
          onClear={() => void sources.clearHistory(platform)}
          onClose={() => panels.setHistoryOpen(false)}
          activeId={selectedStation?.id}
        />
      ) : null}

      <TuningCrosshair
        hovered={selection.hovered}
        hidden={webglLost}
        playback={playback}
        platform={platform}
        mode={mode}
        tuning={tuner.tuning}
      />

      {!webglLost ? <DirectoryNotice directory={directory} mode={mode} category={category} /> : null}

      <div className="radio-bottom">
        <StationPanel
          station={selectedStation}
          playback={playback}
          isCurrent={isCurrent}
          exact={selectedNode?.geoSource === "exact"}
          place={selectedStation ? placeOf(selectedStation) : ""}
          family={selectedNode?.genreFamily}
          favorite={isFavorite(selectedStation)}
          locked={tuner.locked}
          onPlay={onPlayButton}
          onPrevious={() => step(-1)}
          onNext={() => step(1)}
          onFavorite={toggleFavorite}
          onLock={tuner.toggleLock}
          onVolume={(volume) => sources.setVolume(volume)}
          onMute={player.onMute}
        />
        <div className="radio-bottom__right">
          {panel === "category" ? (
            <FloatingPanel className="radio-page__category" title={categoryHeading} onClose={closePanel}>
              {resultsBody}
            </FloatingPanel>
          ) : null}
          <DirectoryWarning directory={directory} />
          <ChipBar
            title={mode === "domestic" ? t("radio.domestic_curated") : t("radio.global_directory")}
            chips={chips}
            active={activeChip}
            onChoose={chooseChip}
          />
        </div>
      </div>
    </div>
  );
}
