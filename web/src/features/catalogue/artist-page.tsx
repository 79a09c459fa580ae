// An artist: header with avatar, name, description and fans, and two tabs
// (songs, albums), each read page by page through "getArtistWorks".
import { useEffect, useState, useSyncExternalStore } from "react";
import { useLocation, useNavigate, useParams } from "react-router";
import { useTranslation } from "react-i18next";
import { User } from "lucide-react";
import { LoadStatus, type MusicItem } from "@/shared/music/records";
import { usePageService } from "@/shared/services";
import { Badge, TabBar } from "@/shared/ui/controls";
import { Artwork } from "@/shared/ui/media";
import { showContextMenu } from "@/shared/ui/overlays";
import { SongToolbar, songStatusColumn } from "@/shared/ui/sheet-parts";
import { SongTable } from "@/shared/ui/song-table";
import { MediaGrid, type MediaCard } from "./media-grid";
import { PagedLoader } from "./paged-loader";

const DESCRIPTION_TOGGLE_LENGTH = 60;
type Tab = "music" | "album";

function useWorks(artist: Record<string, unknown>, platform: string, type: Tab) {
  const [loader] = useState(() => new PagedLoader<MediaCard>(async () => ({ items: [] })));
  const state = useSyncExternalStore(
    (listener) => loader.subscribe(listener),
    () => loader.snapshot,
  );
  const id = String(artist.id ?? "");
  const client = usePageService("plugin-client");
  useEffect(() => {
    void loader.open(`${platform}\0${id}\0${type}`, {}, async (page, signal) => {
      if (!client) throw new Error("插件服务不可用");
      const answer = (await client.callPluginMethod({
        platform,
        method: "getArtistWorks",
        args: [artist, page, type],
        signal,
      })) as { data?: MediaCard[]; isEnd?: boolean } | null;
      return { items: answer?.data ?? [], isEnd: answer?.isEnd };
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [platform, id, type]);
  return { state, loader };
}

export function ArtistPage() {
  const { t } = useTranslation();
  const player = usePageService("player");
  const navigate = useNavigate();
  const params = useParams();
  const location = useLocation();
  const platform = decodeURIComponent(params.platform ?? "");
  const id = decodeURIComponent(params.id ?? "");
  const fromState = ((location.state as Record<string, unknown> | null)?.artistItem ?? {}) as Record<string, unknown>;
  const artist: Record<string, unknown> & { name: string; avatar: string } = {
    ...fromState,
    platform,
    id,
    name: String(fromState.name ?? ""),
    avatar: String(fromState.avatar ?? ""),
  };
  const [tab, setTab] = useState<Tab>("music");
  const [expanded, setExpanded] = useState(false);
  const music = useWorks(artist, platform, "music");
  const albums = useWorks(artist, platform, "album");
  const description = String(artist.description ?? "");
  const songs = music.state.items as unknown as MusicItem[];
  const footer = (state: typeof music.state) =>
    state.isEnd ? LoadStatus.Done : state.status === LoadStatus.Done ? LoadStatus.Idle : state.status;

  return (
    <div className="lib-page" data-page="artist">
      <header className="sheet-header">
        <div className="sheet-header__cover">
          <Artwork
            src={artist.avatar || null}
            size="auto"
            rounded="lg"
            fallback={
              <div className="sheet-header__placeholder">
                <User />
              </div>
            }
          />
          <Badge className="sheet-header__badge">{platform}</Badge>
        </div>
        <div className="sheet-header__info">
          <h1 className="sheet-header__title">{artist.name || t("media.unknown_artist")}</h1>
          {description ? (
            <div className="sheet-header__desc-row">
              <p className="sheet-header__desc" style={expanded ? { WebkitLineClamp: "unset" } : undefined}>
                {description}
              </p>
              {description.length > DESCRIPTION_TOGGLE_LENGTH ? (
                <button type="button" className="sheet-header__more" onClick={() => setExpanded((v) => !v)}>
                  {t(expanded ? "common.collapse" : "common.expand")}
                </button>
              ) : null}
            </div>
          ) : null}
          {artist.fans !== undefined && artist.fans !== null ? (
            <div className="sheet-header__meta">{`${String(artist.fans)} ${t("media.fans")}`}</div>
          ) : null}
        </div>
      </header>
      <TabBar
        activeKey={tab}
        onChange={(key) => setTab(key as Tab)}
        items={[
          { key: "music", label: t("media.type_music") },
          { key: "album", label: t("media.type_album") },
        ]}
      />
      {tab === "music" ? (
        <>
          {songs.length > 0 ? <SongToolbar onPlayAll={() => void player?.playMusicWithReplaceQueue(songs)} /> : null}
          <SongTable
            data={songs}
            requestStatus={songs.length > 0 ? LoadStatus.Done : music.state.status}
            errorDescription={music.state.status === LoadStatus.Error ? t("media.artist_load_error") : undefined}
            onRetry={() => void music.loader.retry()}
            enableLoadMore={!music.state.isEnd && songs.length > 0}
            loadMoreStatus={footer(music.state)}
            onLoadMore={() => void music.loader.loadMore()}
            onLoadMoreRetry={() => void music.loader.retry()}
            enableSelection
            statusColumn={songStatusColumn}
            onRowContextMenu={(row, event) =>
              showContextMenu(
                "MusicItemMenu",
                { x: event.clientX, y: event.clientY },
                { musicItems: row.selectedItems.length ? row.selectedItems : [row.item] },
              )
            }
          />
        </>
      ) : (
        <MediaGrid
          data={albums.state.items}
          requestStatus={albums.state.status}
          onRetry={() => void albums.loader.retry()}
          emptyTitle={t("media.artist_empty_albums")}
          enableLoadMore={!albums.state.isEnd && albums.state.items.length > 0}
          loadMoreStatus={footer(albums.state)}
          onLoadMore={() => void albums.loader.loadMore()}
          onLoadMoreRetry={() => void albums.loader.retry()}
          onItemClick={(card) =>
            navigate(`/album/${encodeURIComponent(card.platform)}/${encodeURIComponent(String(card.id))}`, {
              state: { albumItem: card },
            })
          }
        />
      )}
    </div>
  );
}
