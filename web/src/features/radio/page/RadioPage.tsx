// The radio explorer: a full-window page whose stations are points of the 3D
// scene. A drag or zoom tunes the station under the crosshair; search,
// category chips, favourites, history, the station panel and the window
// buttons float above.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Expand, Globe2, History, Minimize, Orbit, Search, Star } from "lucide-react";
import { useSetting } from "@/shared/config/config-client";
import { Button } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import { WindowButtons } from "@/shared/ui/window-buttons";
import { musicItemKey } from "@/shared/music/records";
import { normalizeCountryCode, normalizeRadioMode, RADIO_BITRATE_FILTERS } from "../model/station";
import { RadioScene, type RadioSceneHandle } from "../scene/RadioScene";
import { buildSceneNodes, GENRE_FAMILIES } from "../scene/placement";
import { AutoTuner, type TuningState } from "./auto-tune";
import { ChipBar, FAILURE_TEXT_KEYS, FloatingPanel, HistoryClearButton, StationList, StationPanel } from "./page-parts";
import { platformOf, usePageSources, type DirectoryFilters, type PageStation } from "./page-sources";
import { MAX_QUERY, useModeDirectory, useStationSearch } from "./use-stations";
import "./radio-page.css";

export const MAX_SCENE_NODES = 220;
const ALL = "all";
// Where leaving the page goes when there is no earlier page to go back to.
const LEAVE_FALLBACK_PATH = "/recommend-sheets";

type Panel = "search" | "category" | null;

const keyOf = (station: PageStation) => musicItemKey(station.platform, station.id);

const TEXT_FIELDS = "input, textarea, select, [contenteditable='true']";
const CONTROLS = `${TEXT_FIELDS}, button, a[href], [role='button']`;

/** Whether a key in `target` belongs to it: text fields for Escape, any control for the others. */
function ownsKey(target: EventTarget | null, selector: string): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || !!target.closest(selector));
}

export function RadioPage() {
  const { t } = useTranslation();
  const sources = usePageSources();
  const navigate = useNavigate();
  const [rawMode] = useSetting("radio.mode");
  const [region] = useSetting("radio.domesticRegion");
  const [bitrate] = useSetting("radio.bitrate");
  const [country] = useSetting("radio.internationalCountryCode");
  const [language] = useSetting("radio.internationalLanguage");
  const mode = normalizeRadioMode(rawMode);
  const platform = platformOf(mode);
  const countryCode = normalizeCountryCode(country);

  const [genre, setGenre] = useState<string>(ALL);
  const [category, setCategory] = useState<string>(ALL);
  const [layoutChoice, setLayoutChoice] = useState<"globe" | "genres">("globe");
  const layout = mode === "domestic" ? "globe" : layoutChoice;
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [hoveredKey, setHoveredKey] = useState<string | null>(null);
  const [extra, setExtra] = useState<PageStation | null>(null);
  const [panel, setPanel] = useState<Panel>(null);
  const [query, setQuery] = useState("");
  const [navList, setNavList] = useState<PageStation[] | null>(null);
  const [favoritesOpen, setFavoritesOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [locked, setLocked] = useState(false);
  const [tuning, setTuning] = useState<TuningState>("idle");
  const [webglLost, setWebglLost] = useState(false);
  const [fullscreen, setFullscreen] = useState(() => !!document.fullscreenElement);
  const scene = useRef<RadioSceneHandle>(null);
  const panelOpener = useRef<HTMLElement | null>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const pendingFocus = useRef<string | null>(null);
  const lastVolume = useRef<number | null>(null);

  const genreFamily = GENRE_FAMILIES.find((entry) => entry.tag === genre);
  const bounds = RADIO_BITRATE_FILTERS.find((filter) => filter.key === bitrate) ?? RADIO_BITRATE_FILTERS[0]!;
  const filters = useMemo<DirectoryFilters>(
    () => ({
      ...(countryCode ? { countryCode } : {}),
      ...(language ? { language } : {}),
      ...(bounds.min !== undefined ? { bitrateMin: bounds.min } : {}),
      ...(bounds.max !== undefined ? { bitrateMax: bounds.max } : {}),
    }),
    [countryCode, language, bounds.min, bounds.max],
  );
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
  const playbackRef = useRef(playback);
  playbackRef.current = playback;

  // ---- scene nodes and selection -------------------------------------------------

  const shownStations = useMemo(() => {
    const first = directory.stations.slice(0, MAX_SCENE_NODES);
    if (extra && extra.platform === platform && !first.some((station) => station.id === extra.id)) {
      if (first.length >= MAX_SCENE_NODES) first[MAX_SCENE_NODES - 1] = extra;
      else first.push(extra);
    }
    return first;
  }, [directory.stations, extra, platform]);
  const nodes = useMemo(() => buildSceneNodes(shownStations), [shownStations]);
  const nodeByKey = useMemo(() => new Map(nodes.map((node) => [node.key, node])), [nodes]);
  const playingStation = playback.station && playback.station.platform === platform ? playback.station : null;
  const playingKey =
    playingStation && ["buffering", "playing", "paused"].includes(playback.state) ? keyOf(playingStation) : null;
  const selectedNode = selectedKey ? nodeByKey.get(selectedKey) : undefined;
  const selectedStation: PageStation | null = (selectedNode?.station as PageStation | undefined) ?? null;

  useEffect(() => {
    if (selectedKey && nodeByKey.has(selectedKey)) return;
    const fallback = playingKey && nodeByKey.has(playingKey) ? playingKey : (nodes[0]?.key ?? null);
    setSelectedKey(fallback);
    if (fallback && mode === "domestic" && fallback === nodes[0]?.key) scene.current?.focusNode(fallback, false);
  }, [nodes, nodeByKey, selectedKey, playingKey, mode]);

  useEffect(() => {
    const key = pendingFocus.current;
    if (key && nodeByKey.has(key)) {
      pendingFocus.current = null;
      scene.current?.focusNode(key);
    }
  }, [nodeByKey]);

  // ---- playback ---------------------------------------------------------------------

  const tuner = useRef<AutoTuner | null>(null);
  const playStation = useCallback(
    async (station: PageStation, automatic = false) => {
      const current = playbackRef.current;
      const same =
        !!current.station && current.station.platform === station.platform && current.station.id === station.id;
      if (same && (current.state === "buffering" || current.state === "playing")) return;
      if (same && automatic && current.state === "paused") return;
      if (await sources.play(station)) tuner.current?.noteStart();
    },
    [sources],
  );

  // The page plays only stations of its mode; leaving the page stops the player.
  useEffect(() => {
    if (playback.station && playback.station.platform !== platform) sources.stop();
  }, [playback.station, platform, sources]);
  useEffect(() => () => sources.stop(), [sources]);

  // ---- tuning -------------------------------------------------------------------------

  const anythingOpen = panel !== null || favoritesOpen || historyOpen;
  const mayTune = useRef<() => boolean>(() => true);
  mayTune.current = () => !anythingOpen;
  const nodesRef = useRef(nodeByKey);
  nodesRef.current = nodeByKey;
  if (!tuner.current) {
    tuner.current = new AutoTuner({
      now: () => performance.now(),
      centerKey: () => scene.current?.getCenterKey() ?? null,
      mayTune: () => mayTune.current(),
      visible: () => !document.hidden,
      select: (key) => setSelectedKey(key),
      play: (key) => {
        const station = nodesRef.current.get(key)?.station as PageStation | undefined;
        if (station) void playStation(station, true);
      },
      onState: setTuning,
    });
  }
  useEffect(() => () => tuner.current?.cancel(), []);

  // Changing mode, region or filters starts the exploration over; the lock stays.
  const inputsKey = JSON.stringify([mode, region, filters]);
  const firstInputs = useRef(true);
  useEffect(() => {
    if (firstInputs.current) {
      firstInputs.current = false;
      return;
    }
    tuner.current?.cancel();
    setGenre(ALL);
    setCategory(ALL);
    setSelectedKey(null);
    setHoveredKey(null);
    setExtra(null);
    setPanel(null);
    setQuery("");
    setNavList(null);
    setHistoryOpen(false);
    scene.current?.highlightGenreFamily(null);
  }, [inputsKey]);

  // ---- panels and drawers -------------------------------------------------------------

  const closePanel = useCallback(() => {
    if (panel === "category" && search.results.length) setNavList(search.results);
    setPanel(null);
    setQuery("");
    const opener = panelOpener.current;
    panelOpener.current = null;
    opener?.focus();
  }, [panel, search.results]);

  const openPanel = (kind: "search" | "category", opener: HTMLElement | null) => {
    panelOpener.current = opener;
    setFavoritesOpen(false);
    setHistoryOpen(false);
    setPanel(kind);
  };

  const openSearch = () => {
    openPanel("search", document.getElementById("radio-search-button"));
    requestAnimationFrame(() => searchInput.current?.focus());
  };

  const toggleDrawer = (which: "favorites" | "history") => {
    setPanel(null);
    setFavoritesOpen((open) => (which === "favorites" ? !open : false));
    setHistoryOpen((open) => (which === "history" ? !open : false));
  };

  const choose = (station: PageStation) => {
    const key = keyOf(station);
    if (!nodeByKey.has(key)) setExtra(station);
    setSelectedKey(key);
    pendingFocus.current = key;
    if (nodeByKey.has(key)) {
      pendingFocus.current = null;
      scene.current?.focusNode(key);
    }
    void playStation(station);
    if (panel === "category" && search.results.length) setNavList(search.results);
    const opener = panelOpener.current;
    panelOpener.current = null;
    setPanel(null);
    setQuery("");
    setFavoritesOpen(false);
    setHistoryOpen(false);
    opener?.focus();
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
    openPanel("category", opener);
  };

  // ---- navigation list, play button, volume -------------------------------------------

  const navigation = navList ?? shownStations;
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
    else void playStation(selectedStation);
  };
  const onMute = () => {
    if (playback.volume > 0) {
      lastVolume.current = playback.volume;
      sources.setVolume(0);
    } else sources.setVolume(lastVolume.current ?? 1);
  };
  const isFavorite = (station: PageStation | null) => !!station && favorites.some((entry) => entry.id === station.id);
  const toggleFavorite = () => {
    if (selectedStation) void sources.toggleFavorite(selectedStation);
  };
  const toggleLock = () => {
    const next = !locked;
    setLocked(next);
    tuner.current?.setLocked(next);
  };

  // ---- leaving, window, fullscreen ------------------------------------------------

  const leave = useCallback(() => {
    sources.stop();
    const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (index > 0) navigate(-1);
    else navigate(LEAVE_FALLBACK_PATH);
  }, [navigate, sources]);
  const toggleFullscreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
    else void document.documentElement.requestFullscreen().catch(() => undefined);
  };
  useEffect(() => {
    const onChange = () => setFullscreen(!!document.fullscreenElement);
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  // ---- keys -------------------------------------------------------------------------

  const keyActions = useRef<(event: KeyboardEvent) => void>(() => undefined);
  keyActions.current = (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing || event.keyCode === 229) return;
    if (event.key === "Escape") {
      if (panel) closePanel();
      // Focus given back to a button after closing a panel must not swallow
      // the next Escape, which leaves the page.
      else if (ownsKey(event.target, TEXT_FIELDS)) return;
      else if (favoritesOpen) setFavoritesOpen(false);
      else if (historyOpen) setHistoryOpen(false);
      else leave();
      event.preventDefault();
      return;
    }
    if (ownsKey(event.target, CONTROLS)) return;
    const actions: Record<string, () => void> = {
      "/": openSearch,
      g: () => mode === "international" && setLayoutChoice((current) => (current === "globe" ? "genres" : "globe")),
      f: toggleFavorite,
      l: toggleLock,
      " ": onPlayButton,
      ArrowLeft: () => step(-1),
      ArrowRight: () => step(1),
    };
    const action = actions[event.key.length === 1 ? event.key.toLowerCase() : event.key];
    if (!action) return;
    event.preventDefault();
    action();
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => keyActions.current(event);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // ---- labels --------------------------------------------------------------------

  const placeOf = (station: PageStation) => {
    const facts = station.radioBrowser;
    const place =
      station.platform === "radio-browser"
        ? facts.countryCode || facts.country
          ? sources.countryLabel(facts.countryCode, facts.country)
          : ""
        : station.artist;
    const parts = [place, facts.language ? sources.languageLabel(facts.language) : ""].filter(Boolean);
    return parts.length ? parts.join(" · ") : t("radio.title");
  };
  const chips =
    mode === "international"
      ? [
          { key: ALL, label: t("radio.all_genres") },
          ...GENRE_FAMILIES.map((entry) => ({ key: entry.tag, label: entry.family })),
        ]
      : sources.domesticCategories.map((key) => ({
          key,
          label: key === ALL ? t("radio.all_genres") : t(`radio.category_${key}`),
        }));
  const activeChip = mode === "international" ? genre : category;
  const chipLabel = chips.find((chip) => chip.key === activeChip)?.label ?? "";
  const scope =
    mode === "domestic"
      ? category === "network"
        ? ""
        : region || t("radio.all_domestic_regions")
      : countryCode
        ? sources.countryLabel(countryCode)
        : t("radio.worldwide");
  const categoryHeading = scope ? `${chipLabel} · ${scope}` : chipLabel;

  const failureText =
    playback.station && playback.station.platform === platform && playback.state === "error" && playback.failure
      ? t(FAILURE_TEXT_KEYS[playback.failure])
      : null;
  const tuningText =
    playback.station && playback.station.platform === platform && playback.state === "buffering"
      ? t("radio.tuning_buffering")
      : (failureText ??
        (tuning === "locked"
          ? t("radio.tuning_locked")
          : tuning === "interacting"
            ? t("radio.tuning_browsing")
            : tuning === "settling"
              ? t("radio.tuning_settling")
              : mode === "domestic"
                ? t("radio.tuning_ready_globe")
                : t("radio.tuning_ready")));
  const hovered = hoveredKey && hoveredKey !== selectedKey ? nodeByKey.get(hoveredKey) : undefined;

  const listStatus = (() => {
    const has = search.results.length > 0;
    if (search.status === "error") return has ? t("radio.directory_retained_hint") : t("radio.load_error");
    if (search.status === "loading" && !search.loadingMore)
      return has ? t("radio.refreshing_directory") : `${t("common.loading")}…`;
    if (search.cachedAt !== undefined) return t("radio.cached_channels_at", { time: formatCacheTime(search.cachedAt) });
    return null;
  })();
  const emptyText =
    mode === "domestic" && category === "bilingual" && !query.trim() ? t("radio.bilingual_empty") : t("radio.empty");

  const resultsBody = (
    <>
      {listStatus ? (
        <div className={cx("radio-float__status", search.status === "error" && "is-error")} role="status">
          {listStatus}
          {search.status === "error" ? (
            <Button variant="ghost" size="sm" onClick={search.retry}>
              {t("common.retry")}
            </Button>
          ) : null}
        </div>
      ) : null}
      {search.status !== "loading" && search.results.length === 0 && (panel === "category" || query.trim()) ? (
        <div className="radio-float__empty">{emptyText}</div>
      ) : null}
      <StationList stations={search.results} label={placeOf} onChoose={choose} activeId={selectedStation?.id} />
      {search.hasMore ? (
        <Button
          variant="secondary"
          size="sm"
          className="radio-float__more"
          loading={search.loadingMore}
          onClick={search.loadMore}
        >
          {t("radio.load_more")}
        </Button>
      ) : null}
    </>
  );

  const onSearchKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    const native = event.nativeEvent;
    if (event.key === "Enter" && !native.isComposing && native.keyCode !== 229 && search.results[0])
      choose(search.results[0]);
  };

  const directoryNotice = (() => {
    if (directory.stations.length > 0) return null;
    if (directory.status === "loading")
      return { text: mode === "domestic" ? t("radio.loading_domestic") : t("radio.loading_world") };
    // Nothing to show: say where the stations that need no network are.
    if (directory.status === "error")
      return {
        text: mode === "international" ? t("radio.global_load_error") : t("radio.load_error"),
        retry: true,
      };
    return { text: mode === "domestic" && category === "bilingual" ? t("radio.bilingual_empty") : t("radio.empty") };
  })();
  const directoryWarning =
    directory.stations.length > 0 && directory.status === "error" ? t("radio.directory_retained_hint") : null;

  return (
    <div className="radio-page" data-mode={mode} data-layout={layout} data-tuning={tuning}>
      <RadioScene
        ref={scene}
        nodes={nodes}
        layout={layout}
        selectedKey={selectedKey}
        playingKey={playingKey}
        livePlaying={playback.state === "playing" && !!playingKey}
        onHover={setHoveredKey}
        onSelect={setSelectedKey}
        onInteractionStart={() => tuner.current?.interactionStart()}
        onInteractionEnd={(key) => tuner.current?.interactionEnd(key)}
        onContextLost={() => setWebglLost(true)}
        onContextRestored={() => setWebglLost(false)}
      />
      {webglLost ? (
        <div className="radio-page__lost" role="alert">
          {t("radio.webgl_lost")}
        </div>
      ) : null}

      <header className="radio-top" data-drag-region="">
        <Button
          variant="icon"
          size="sq"
          className="radio-top__exit"
          title={t("radio.exit")}
          aria-label={t("radio.exit")}
          icon={<ArrowLeft />}
          onClick={leave}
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
            onClick={(event) => (panel === "search" ? closePanel() : openPanel("search", event.currentTarget))}
          />
          {mode === "international" ? (
            <Button
              variant="icon"
              size="sq"
              className="radio-top__view"
              title={layout === "globe" ? t("radio.genre_nebula") : t("radio.globe")}
              aria-label={layout === "globe" ? t("radio.genre_nebula") : t("radio.globe")}
              icon={layout === "globe" ? <Orbit /> : <Globe2 />}
              onClick={() => setLayoutChoice(layout === "globe" ? "genres" : "globe")}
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
            onClick={() => toggleDrawer("history")}
          >
            {history.length}
          </Button>
          <Button
            variant="ghost"
            size="sm"
            className={cx("radio-top__count", favoritesOpen && "is-active")}
            title={t("radio.favorites")}
            aria-label={t("radio.favorites")}
            aria-expanded={favoritesOpen}
            icon={<Star />}
            onClick={() => toggleDrawer("favorites")}
          >
            {favorites.length}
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

      {panel === "search" ? (
        <FloatingPanel className="radio-page__search" title={t("radio.search_station")} onClose={closePanel}>
          <input
            ref={searchInput}
            className="radio-float__input"
            value={query}
            maxLength={MAX_QUERY * 2}
            placeholder={t("radio.search_placeholder")}
            aria-label={t("radio.search_station")}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={onSearchKey}
          />
          {resultsBody}
        </FloatingPanel>
      ) : null}
      {favoritesOpen ? (
        <FloatingPanel
          className="radio-page__drawer radio-page__favorites"
          title={t("radio.favorites")}
          onClose={() => setFavoritesOpen(false)}
        >
          {favorites.length === 0 ? <div className="radio-float__empty">{t("radio.favorites_empty")}</div> : null}
          <StationList
            stations={favorites}
            label={placeOf}
            onChoose={choose}
            onRemove={(station) => void sources.removeFavorite(station)}
            removeLabel={t("radio.remove_favorite")}
            activeId={selectedStation?.id}
          />
        </FloatingPanel>
      ) : null}
      {historyOpen ? (
        <FloatingPanel
          className="radio-page__drawer radio-page__history"
          title={t("radio.history")}
          onClose={() => setHistoryOpen(false)}
          headerExtra={
            <HistoryClearButton disabled={history.length === 0} onClear={() => void sources.clearHistory(platform)} />
          }
        >
          {history.length === 0 ? <div className="radio-float__empty">{t("radio.history_empty")}</div> : null}
          <StationList
            stations={history}
            label={(station) => station.artist || t("radio.title")}
            onChoose={choose}
            onRemove={(station) => void sources.removeHistory(station)}
            removeLabel={t("radio.remove_history")}
            activeId={selectedStation?.id}
          />
        </FloatingPanel>
      ) : null}

      <div className="radio-crosshair" aria-hidden hidden={webglLost}>
        {hovered ? (
          <div className="radio-crosshair__tooltip see-through">
            <strong>{hovered.station.title}</strong>
            <span>{hovered.station.artist}</span>
          </div>
        ) : null}
        <div className="radio-crosshair__ring" />
        <div className={cx("radio-crosshair__text", failureText && "is-error")} role="status">
          {tuningText}
        </div>
      </div>

      {directoryNotice && !webglLost ? (
        <div className={cx("radio-page__notice see-through", directoryNotice.retry && "is-error")} role="status">
          <span>{directoryNotice.text}</span>
          {directoryNotice.retry ? (
            <Button variant="secondary" size="sm" onClick={directory.retry}>
              {t("common.retry")}
            </Button>
          ) : null}
        </div>
      ) : null}

      <div className="radio-bottom">
        <StationPanel
          station={selectedStation}
          playback={playback}
          isCurrent={isCurrent}
          exact={selectedNode?.geoSource === "exact"}
          place={selectedStation ? placeOf(selectedStation) : ""}
          family={selectedNode?.genreFamily}
          favorite={isFavorite(selectedStation)}
          locked={locked}
          onPlay={onPlayButton}
          onPrevious={() => step(-1)}
          onNext={() => step(1)}
          onFavorite={toggleFavorite}
          onLock={toggleLock}
          onVolume={(volume) => sources.setVolume(volume)}
          onMute={onMute}
        />
        <div className="radio-bottom__right">
          {panel === "category" ? (
            <FloatingPanel className="radio-page__category" title={categoryHeading} onClose={closePanel}>
              {resultsBody}
            </FloatingPanel>
          ) : null}
          {directoryWarning ? (
            <div className="radio-page__warning" role="status">
              {directoryWarning}
              <Button variant="ghost" size="sm" onClick={directory.retry}>
                {t("common.retry")}
              </Button>
            </div>
          ) : null}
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

function formatCacheTime(at: number): string {
  return new Date(at).toLocaleString("zh-CN", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" });
}
