// The recommendation page of the user's music-service account: the account
// header with login and logout, and the three lists (radar, daily songs,
// personal FM) with search, play-all, adding to a sheet and the song menu.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Disc3, ListPlus, LogIn, LogOut, Music2, RotateCw, UserRound } from "lucide-react";
import { LoadStatus, type MusicItem } from "@/shared/music/records";
import { filterSongs } from "@/shared/music/song-filter";
import { usePageService } from "@/shared/services";
import { Badge, Button, TabBar } from "@/shared/ui/controls";
import { Artwork } from "@/shared/ui/media";
import { showContextMenu, showModal, showToast } from "@/shared/ui/overlays";
import { SongToolbar, songStatusColumn } from "@/shared/ui/sheet-parts";
import { NoSongsMatch, SongTable } from "@/shared/ui/song-table";
import { NeteaseAccountClient, useNeteaseAccountStatus, useNeteaseConfigured } from "../service/account-client";
import type { NeteaseAccountStatus } from "../service/account-service";
import "./netease-recommend.css";

export type RecommendTab = "radar" | "daily" | "fm";
const TABS: readonly RecommendTab[] = ["radar", "daily", "fm"];
type Lists = Record<RecommendTab, MusicItem[]>;
const EMPTY_LISTS: Lists = { radar: [], daily: [], fm: [] };
interface RadarInfo {
  title: string;
  description: string;
  isFallback: boolean;
}
const NO_RADAR: RadarInfo = { title: "", description: "", isFallback: false };

// Without the window's client (a test page, a window without the account)
// the page shows the logged-out state and its buttons do nothing.
const absentClient = new NeteaseAccountClient(() => undefined);

function useAccountClient(): NeteaseAccountClient {
  return usePageService("netease-account") ?? absentClient;
}

export function NeteaseRecommendPage() {
  const client = useAccountClient();
  const player = usePageService("player");
  const status = useNeteaseAccountStatus(client);
  const configured = useNeteaseConfigured(client);
  const { t } = useTranslation();
  const [tab, setTab] = useState<RecommendTab>("radar");
  const [lists, setLists] = useState<Lists>(EMPTY_LISTS);
  const [radar, setRadar] = useState<RadarInfo>(NO_RADAR);
  const [loadStatus, setLoadStatus] = useState<LoadStatus>(LoadStatus.Idle);
  const [reloads, setReloads] = useState(0);
  const [searchInput, setSearchInput] = useState("");
  const search = useDeferredValue(searchInput);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const requests = useRef(0);
  const connected = status.connected;

  useEffect(() => {
    const request = ++requests.current;
    if (!connected) {
      setLists(EMPTY_LISTS);
      setRadar(NO_RADAR);
      setLoadStatus(LoadStatus.Idle);
      return;
    }
    setLoadStatus(LoadStatus.Pending);
    const current = () => request === requests.current;
    const load = async (): Promise<MusicItem[]> => {
      if (tab === "daily") return client.getDailyRecommendSongs();
      if (tab === "fm") return client.getPrivateFmSongs();
      const playlist = await client.getPrivateRadarSongs();
      if (current()) {
        setRadar(
          playlist.isFallback
            ? { title: "", description: "", isFallback: true }
            : { title: playlist.title, description: playlist.description, isFallback: false },
        );
      }
      return playlist.songs;
    };
    load().then(
      (songs) => {
        if (!current()) return;
        setLists((old) => ({ ...old, [tab]: songs }));
        setLoadStatus(LoadStatus.Done);
      },
      () => {
        if (current()) setLoadStatus(LoadStatus.Error);
      },
    );
  }, [client, connected, tab, reloads]);

  const retry = useCallback(() => setReloads((n) => n + 1), []);

  const login = useCallback(async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await client.openLogin();
    } catch {
      showToast(t("netease.login_failed"), { type: "warn" });
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, [client, t]);

  const logout = useCallback(async () => {
    try {
      await client.logout();
    } catch {
      showToast(t("netease.logout_failed"), { type: "warn" });
    }
  }, [client, t]);

  const list = lists[tab];
  const filtered = useMemo(() => filterSongs(list, search), [list, search]);
  const loginDisabled = configured !== true;

  return (
    <div className="lib-page netease-page" data-page="netease-recommend">
      {connected ? (
        <ConnectedHeader status={status} onRetry={retry} onLogout={() => void logout()} />
      ) : configured === false ? (
        // A build without the account service: nothing to log in to, nothing to invite to.
        <header className="netease-page__account" data-account="unavailable">
          <div className="netease-page__avatar-icon netease-page__avatar-icon--brand">
            <Disc3 aria-hidden />
          </div>
          <div className="netease-page__account-info">
            <div className="netease-page__title netease-page__unavailable" role="note">
              {t("netease.not_configured")}
            </div>
          </div>
        </header>
      ) : (
        <LoginHeader busy={busy} disabled={loginDisabled} onLogin={() => void login()} />
      )}
      {connected ? (
        <>
          <TabBar
            className="netease-page__tabs"
            items={TABS.map((key) => ({ key, label: t(`netease.${key}`) }))}
            activeKey={tab}
            onChange={(key) => setTab(key as RecommendTab)}
          />
          <Banner tab={tab} radar={radar} count={list.length} />
          <SongToolbar
            searchPlaceholder={t("playlist.sheet_search_placeholder")}
            searchValue={searchInput}
            onSearchChange={setSearchInput}
            onPlayAll={() => filtered.length && void player?.playMusicWithReplaceQueue(filtered)}
            disabled={list.length === 0}
          >
            <Button
              variant="secondary"
              icon={<ListPlus />}
              disabled={list.length === 0}
              onClick={() => showModal("AddMusicToSheetModal", { musicItems: filtered })}
            >
              {t("playlist.add_to_sheet_menu")}
            </Button>
            <Button variant="secondary" icon={<RotateCw />} disabled={list.length === 0} onClick={retry}>
              {t("common.retry")}
            </Button>
          </SongToolbar>
          {list.length > 0 && filtered.length === 0 ? (
            <NoSongsMatch />
          ) : (
            <SongTable
              data={filtered}
              requestStatus={list.length > 0 ? LoadStatus.Done : loadStatus}
              onRetry={retry}
              enableSelection
              statusColumn={songStatusColumn}
              onRowContextMenu={(row, event) =>
                showContextMenu(
                  "MusicItemMenu",
                  { x: event.clientX, y: event.clientY },
                  { musicItems: row.selectedItems.length > 0 ? row.selectedItems : [row.item] },
                )
              }
            />
          )}
        </>
      ) : configured === false ? null : (
        <div className="netease-page__guide">
          <Music2 className="netease-page__guide-icon" aria-hidden />
          <p>{t("netease.empty_guide")}</p>
          <Button icon={<LogIn />} loading={busy} disabled={loginDisabled} onClick={() => void login()}>
            {t("netease.login_btn")}
          </Button>
        </div>
      )}
    </div>
  );
}

function ConnectedHeader({
  status,
  onRetry,
  onLogout,
}: {
  status: NeteaseAccountStatus;
  onRetry: () => void;
  onLogout: () => void;
}) {
  const { t } = useTranslation();
  const profile = status.profile;
  const nickname = profile?.nickname || t("netease.default_nickname");
  return (
    <header className="netease-page__account" data-account="connected">
      <Artwork
        className="netease-page__avatar"
        src={profile?.avatarUrl || null}
        alt={nickname}
        size="auto"
        fallback={
          <div className="netease-page__avatar-icon">
            <UserRound aria-hidden />
          </div>
        }
      />
      <div className="netease-page__account-info">
        <div className="netease-page__account-line">
          <span className="netease-page__nickname">{nickname}</span>
          {(profile?.vipType ?? 0) > 0 ? (
            <Badge variant="filled" className="netease-page__vip">
              VIP
            </Badge>
          ) : null}
          <Badge variant="tint">{t("netease.connected_status")}</Badge>
        </div>
        <div className="netease-page__account-hint">
          {profile?.accountHint}
          {profile?.signature ? ` · ${profile.signature}` : ""}
        </div>
      </div>
      <div className="netease-page__account-actions">
        <Button variant="secondary" icon={<RotateCw />} onClick={onRetry}>
          {t("common.retry")}
        </Button>
        <Button variant="secondary" icon={<LogOut />} onClick={onLogout}>
          {t("netease.logout")}
        </Button>
      </div>
    </header>
  );
}

function LoginHeader({ busy, disabled, onLogin }: { busy: boolean; disabled: boolean; onLogin: () => void }) {
  const { t } = useTranslation();
  return (
    <header className="netease-page__account" data-account="logged-out">
      <div className="netease-page__avatar-icon netease-page__avatar-icon--brand">
        <Disc3 aria-hidden />
      </div>
      <div className="netease-page__account-info">
        <div className="netease-page__title">{t("netease.login_tip_title")}</div>
        <div className="netease-page__account-hint">{t("netease.login_tip_desc")}</div>
      </div>
      <div className="netease-page__account-actions">
        <Button icon={<LogIn />} loading={busy} disabled={disabled} onClick={onLogin}>
          {t("netease.login")}
        </Button>
      </div>
    </header>
  );
}

function Banner({ tab, radar, count }: { tab: RecommendTab; radar: RadarInfo; count: number }) {
  const { t } = useTranslation();
  let title: string;
  let description: string;
  if (tab === "radar") {
    title = radar.isFallback ? t("netease.radar_fallback_title") : radar.title || t("netease.radar");
    description = radar.isFallback ? t("netease.radar_fallback_desc") : radar.description || t("netease.radar_desc");
  } else if (tab === "daily") {
    title = t("netease.daily_recommend_title");
    description = t("netease.daily_recommend_desc");
  } else {
    title = t("netease.fm_title");
    description = t("netease.fm_desc");
  }
  return (
    <section className="netease-page__banner" data-tab={tab} data-fallback={tab === "radar" && radar.isFallback}>
      <div className="netease-page__banner-text">
        <h2 className="netease-page__banner-title">{title}</h2>
        <p className="netease-page__banner-desc">{description}</p>
      </div>
      <span className="netease-page__count">{t("netease.total_count", { count })}</span>
    </section>
  );
}
