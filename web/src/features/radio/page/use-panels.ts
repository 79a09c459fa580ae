// What floats open over the scene: one panel (the search, or a category's
// stations) or one drawer (favourites, history) at a time. Closing a panel
// gives the focus back to the button that opened it.
import { useRef, useState } from "react";
import type { PageStation } from "./page-sources";

export type Panel = "search" | "category" | null;

export function usePanels() {
  const [panel, setPanel] = useState<Panel>(null);
  const [query, setQuery] = useState("");
  const [navList, setNavList] = useState<PageStation[] | null>(null);
  const [favoritesOpen, setFavoritesOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const panelOpener = useRef<HTMLElement | null>(null);
  const searchInput = useRef<HTMLInputElement>(null);

  /** Closes the panel; the stations of a category it listed become the ones the arrows step through. */
  const closePanel = (results: PageStation[]) => {
    if (panel === "category" && results.length) setNavList(results);
    setPanel(null);
    setQuery("");
    const opener = panelOpener.current;
    panelOpener.current = null;
    opener?.focus();
  };

  /** Closes the panel and the drawers (a station was chosen from one of them). */
  const closeAll = (results: PageStation[]) => {
    closePanel(results);
    setFavoritesOpen(false);
    setHistoryOpen(false);
  };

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

  /** What a change of mode, region or filters closes; the favourites stay open. */
  const reset = () => {
    setPanel(null);
    setQuery("");
    setNavList(null);
    setHistoryOpen(false);
  };

  return {
    panel,
    query,
    setQuery,
    navList,
    favoritesOpen,
    setFavoritesOpen,
    historyOpen,
    setHistoryOpen,
    searchInput,
    anythingOpen: panel !== null || favoritesOpen || historyOpen,
    closePanel,
    closeAll,
    openPanel,
    openSearch,
    toggleDrawer,
    reset,
  };
}
