// The top bar: back and forward, the search box with its history panel, and
// the window buttons. The empty rest of the bar drags the window.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useLocation, useNavigate, useNavigationType, matchPath } from "react-router";
import { useTranslation } from "react-i18next";
import { ChevronLeft, ChevronRight, Search, Trash2 } from "lucide-react";
import { appConfig } from "@/shared/config/config-client";
import { Button, Chip } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import { WindowButtons } from "@/shared/ui/window-buttons";
import { addSearchHistory, clearSearchHistory, readSearchHistory } from "../search-history";
import { AppRoute, searchPath } from "../routes";

const HISTORY_CLOSE_DELAY_MS = 150;

/**
 * Back and forward over the router's own history entries. The web view offers
 * no navigation-history facility to ask, so the position comes from the
 * router's entry index and the furthest entry reachable forward.
 */
function useHistoryButtons() {
  useLocation();
  const type = useNavigationType();
  const furthest = useRef(0);
  const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
  if (type !== "POP" || index > furthest.current) furthest.current = index;
  return { canBack: index > 0, canForward: index < furthest.current };
}

export function TopBar() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const { canBack, canForward } = useHistoryButtons();
  const searchMatch = matchPath(`/${AppRoute.Search}/:query`, location.pathname);
  const routeQuery = searchMatch?.params.query ? decodeURIComponent(searchMatch.params.query) : null;
  const [text, setText] = useState(routeQuery ?? "");
  const [composing, setComposing] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const [history, setHistory] = useState<string[]>(() => readSearchHistory());
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (routeQuery !== null && !composing) setText(routeQuery);
  }, [routeQuery, composing]);

  const cancelClose = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };

  const submit = (value: string) => {
    const query = value.trim();
    if (!query) return;
    setText(query);
    const limit = appConfig().getSetting("normal.maxHistoryLength");
    setHistory(addSearchHistory(query, limit));
    cancelClose();
    setPanelOpen(false);
    inputRef.current?.blur();
    // Committed at once rather than as a transition: the search page's call
    // leaves in that commit, not after the scheduler's next turn.
    navigate(searchPath(query), { flushSync: true });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const native = event.nativeEvent as globalThis.KeyboardEvent;
    if (event.key === "Enter") {
      if (composing || native.isComposing || native.keyCode === 229) return;
      submit(text);
    } else if (event.key === "Escape") {
      setPanelOpen(false);
      inputRef.current?.blur();
    }
  };

  return (
    <header className="l-topbar" data-drag-region="">
      <div className="l-topbar__nav">
        <Button
          variant="icon"
          size="sq"
          disabled={!canBack}
          title={t("app.nav_back")}
          aria-label={t("app.nav_back")}
          icon={<ChevronLeft />}
          onClick={() => navigate(-1)}
        />
        <Button
          variant="icon"
          size="sq"
          disabled={!canForward}
          title={t("app.nav_forward")}
          aria-label={t("app.nav_forward")}
          icon={<ChevronRight />}
          onClick={() => navigate(1)}
        />
      </div>
      <div className="l-topbar__search">
        <div className={cx("search-box", panelOpen && "is-focused")}>
          <Search className="search-box__icon" aria-hidden />
          <input
            ref={inputRef}
            className="search-box__input"
            value={text}
            placeholder={t("search.placeholder")}
            aria-label={t("common.search")}
            onChange={(event) => setText(event.target.value)}
            onCompositionStart={() => setComposing(true)}
            onCompositionEnd={() => setComposing(false)}
            onKeyDown={onKeyDown}
            onFocus={() => {
              cancelClose();
              setHistory(readSearchHistory());
              setPanelOpen(true);
            }}
            onBlur={() => {
              cancelClose();
              closeTimer.current = setTimeout(() => setPanelOpen(false), HISTORY_CLOSE_DELAY_MS);
            }}
          />
        </div>
        {panelOpen ? (
          <div className="search-history see-through" onMouseDown={(event) => event.preventDefault()}>
            <div className="search-history__head">
              <span className="search-history__label">{t("search.history")}</span>
              {history.length > 0 ? (
                <button
                  type="button"
                  className="search-history__clear"
                  onClick={() => {
                    clearSearchHistory();
                    setHistory([]);
                  }}
                >
                  <Trash2 aria-hidden />
                  {t("search.clear_history")}
                </button>
              ) : null}
            </div>
            {history.length === 0 ? (
              <div className="search-history__empty">{t("search.no_history")}</div>
            ) : (
              <div className="search-history__chips">
                {history.map((entry) => (
                  <Chip key={entry} label={entry} title={entry} onClick={() => submit(entry)} />
                ))}
              </div>
            )}
          </div>
        ) : null}
      </div>
      <div className="l-topbar__spacer" />
      <WindowButtons block="l-topbar" />
    </header>
  );
}
