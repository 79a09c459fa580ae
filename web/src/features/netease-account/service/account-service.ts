// The account service "@infra/netease-account": the user's music-service
// account as the windows use it. Status and profile, the login flow over the
// host's login window, the recommendation lists, play addresses and lyrics of
// "wy" songs. Request bodies are encrypted here (weapi); the host only attaches
// the session cookies and sends them to the service's origin.
import type { MusicItem, Quality } from "@/shared/music/records";
import { absoluteUrl, levelOfQuality, normalizeQuality, qualityOfLevel, toAccountMusicItem } from "./account-songs";
import { encryptWeapiBody, validWeapiConstants, type RandomSource, type WeapiConstants } from "./weapi";

export const NOT_CONFIGURED = "此构建未配置网易云账号服务";
/** The browser user agent the host sends with account requests; play addresses need it too. */
export const BROWSER_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
export const PROFILE_CACHE_MS = 30_000;
export const SONG_DETAIL_BATCH = 500;
export const RADAR_MAX_SONGS = 1000;
export const LOGIN_POLL_MS = 1500;
/** The host's own time-out (8 s) plus 2 s. */
export const REQUEST_GUARD_MS = 10_000;
const RADAR_NAME = "私人雷达";

export interface NeteaseProfile {
  userId: string;
  nickname: string;
  avatarUrl: string;
  vipType?: number;
  signature?: string;
  accountHint: string;
}

export interface NeteaseAccountStatus {
  connected: boolean;
  profile: NeteaseProfile | null;
}

export interface NeteaseMusicSource {
  url: string;
  quality: Quality;
  headers: { Referer: string; "User-Agent": string };
}

export type NeteaseRadarPlaylist =
  | { isFallback?: false; playlistId: string; title: string; description: string; artwork: string; songs: MusicItem[] }
  | { isFallback: true; songs: MusicItem[] };

export interface NeteaseLyric {
  rawLrc?: string;
  translation?: string;
}

export type LoginOutcome = "connected" | "cancelled";

/** What the client reads of the host: the origin and the encryption constants. */
export interface NeteaseClientConfig extends WeapiConstants {
  origin: string;
}

export interface NeteaseSessionState {
  loggedIn: boolean;
  csrf: string;
}

/** The host's account commands, as the service calls them. */
export interface NeteaseHost {
  /** The configuration, or null when this build has none. */
  config(): Promise<Partial<NeteaseClientConfig> | null>;
  session(): Promise<Partial<NeteaseSessionState> | null>;
  request(
    method: "GET" | "POST",
    path: string,
    body: string | null,
  ): Promise<{ statusCode: number; body: string } | null>;
  loginOpen(): Promise<unknown>;
  loginWait(): Promise<boolean>;
  loginClose(): Promise<unknown>;
  logout(): Promise<unknown>;
}

export interface AccountClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface NeteaseAccountDeps {
  host: NeteaseHost;
  clock: AccountClock;
  random?: RandomSource;
}

type Json = Record<string, unknown>;
const asObject = (value: unknown): Json | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;
const asList = (value: unknown): unknown[] | null => (Array.isArray(value) ? value : null);
const idText = (value: unknown): string =>
  typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
const isOk = (answer: unknown): answer is Json => asObject(answer)?.code === 200;
const DIGITS = /^\d+$/;

function usableConfig(value: Partial<NeteaseClientConfig> | null): NeteaseClientConfig | null {
  const origin = value?.origin;
  if (typeof origin !== "string" || !/^https:\/\/[^/]+$/.test(origin) || !validWeapiConstants(value)) return null;
  return { origin, presetKey: value.presetKey, iv: value.iv, modulus: value.modulus };
}

export class NeteaseAccountService {
  private configPromise: Promise<NeteaseClientConfig | null> | null = null;
  private profile: NeteaseProfile | null = null;
  private profileAt = 0;
  private loginFlow: Promise<LoginOutcome> | null = null;
  private readonly listeners = new Set<(status: NeteaseAccountStatus) => void>();

  constructor(private readonly deps: NeteaseAccountDeps) {}

  /** Whether this build has the account's configuration; without it the account stays off. */
  async isConfigured(): Promise<boolean> {
    return (await this.config()) !== null;
  }

  private config(): Promise<NeteaseClientConfig | null> {
    this.configPromise ??= this.deps.host.config().then(usableConfig, () => {
      // A failed read is tried again on the next call.
      this.configPromise = null;
      return null;
    });
    return this.configPromise;
  }

  async getSession(): Promise<NeteaseSessionState> {
    if (!(await this.config())) return { loggedIn: false, csrf: "" };
    const session = await this.deps.host.session();
    return { loggedIn: session?.loggedIn === true, csrf: typeof session?.csrf === "string" ? session.csrf : "" };
  }

  /** One request through the host, parsed; a silent host fails after the guard time. */
  async request(method: "GET" | "POST", path: string, body: string | null): Promise<unknown> {
    const { clock } = this.deps;
    let timer: unknown;
    const guard = new Promise<never>((_, reject) => {
      timer = clock.setTimeout(() => reject(new Error(`NetEase ${path} timeout`)), REQUEST_GUARD_MS);
    });
    try {
      const answer = await Promise.race([this.deps.host.request(method, path, body), guard]);
      const status = answer?.statusCode;
      if (!answer || typeof status !== "number" || status < 200 || status > 299) {
        throw new Error(`NetEase request failed (${path}): ${status}`);
      }
      return JSON.parse(answer.body) as unknown;
    } finally {
      clock.clearTimeout(timer);
    }
  }

  async weapiCall(path: string, data: Json, session?: NeteaseSessionState): Promise<unknown> {
    const config = await this.config();
    if (!config) throw new Error(NOT_CONFIGURED);
    const { csrf } = session ?? (await this.getSession());
    const body = await encryptWeapiBody(data, csrf, config, this.deps.random);
    return this.request("POST", path, body);
  }

  private forgetProfile(): void {
    this.profile = null;
    this.profileAt = 0;
  }

  async getProfile(force = false): Promise<NeteaseProfile | null> {
    const { now } = this.deps.clock;
    if (!force && this.profile && now() - this.profileAt < PROFILE_CACHE_MS) return this.profile;
    const session = await this.getSession();
    if (!session.loggedIn) {
      this.forgetProfile();
      return null;
    }
    let answer: Json;
    try {
      answer = asObject(await this.weapiCall("/weapi/w/nuser/account/get", {}, session)) ?? {};
    } catch {
      return this.profile;
    }
    const profile = asObject(answer.profile);
    const account = asObject(answer.account);
    const userId = idText(profile?.userId) || idText(account?.id);
    if (!userId) {
      this.forgetProfile();
      return null;
    }
    const built: NeteaseProfile = {
      userId,
      nickname: typeof profile?.nickname === "string" ? profile.nickname.trim() : "",
      avatarUrl: absoluteUrl(profile?.avatarUrl),
      accountHint: `UID: ${userId}`,
    };
    const vipType = profile?.vipType ?? account?.vipType;
    if (typeof vipType === "number") built.vipType = vipType;
    if (typeof profile?.signature === "string") built.signature = profile.signature;
    this.profile = built;
    this.profileAt = now();
    return built;
  }

  async getStatus(force = false): Promise<NeteaseAccountStatus> {
    try {
      const profile = await this.getProfile(force);
      return profile?.userId ? { connected: true, profile } : { connected: false, profile: null };
    } catch {
      return { connected: false, profile: null };
    }
  }

  onStatusChanged(listener: (status: NeteaseAccountStatus) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(status: NeteaseAccountStatus): void {
    for (const listener of [...this.listeners]) listener(status);
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.clock.setTimeout(resolve, ms));
  }

  /** One login flow at a time; a second call brings the window to the front and shares the first's outcome. */
  openLogin(): Promise<LoginOutcome> {
    if (this.loginFlow) {
      this.deps.host.loginOpen().catch(() => {});
      return this.loginFlow;
    }
    const flow = this.runLogin().finally(() => {
      this.loginFlow = null;
    });
    this.loginFlow = flow;
    return flow;
  }

  private async runLogin(): Promise<LoginOutcome> {
    const { host } = this.deps;
    try {
      await host.loginOpen();
      while (await host.loginWait()) {
        const profile = await this.getProfile(true).catch(() => null);
        if (profile?.userId) {
          this.notify({ connected: true, profile });
          return "connected";
        }
        await this.sleep(LOGIN_POLL_MS);
      }
      return "cancelled";
    } finally {
      await host.loginClose().catch(() => {});
    }
  }

  async logout(): Promise<true> {
    this.forgetProfile();
    await this.deps.host.logout();
    this.notify({ connected: false, profile: null });
    return true;
  }

  async getDailyRecommendSongs(session?: NeteaseSessionState): Promise<MusicItem[]> {
    const answer = await this.weapiCall(
      "/weapi/v3/discovery/recommend/songs",
      { offset: 0, total: true, limit: 30 },
      session,
    );
    const songs = isOk(answer) ? asList(asObject(answer.data)?.dailySongs) : null;
    return songs ? songs.map(toAccountMusicItem) : [];
  }

  async getPrivateFmSongs(): Promise<MusicItem[]> {
    const answer = await this.weapiCall("/weapi/v1/radio/get", { offset: 0, total: true, limit: 30 });
    if (!isOk(answer)) return [];
    const items = asList(answer.data) ?? asList(asObject(answer.data)?.songs) ?? asList(answer.songs) ?? [];
    return items.map((item) => {
      const entry = asObject(item);
      return toAccountMusicItem(entry?.songInfo ?? entry?.song ?? item);
    });
  }

  /** Details of the songs, 500 ids per call; a failed batch contributes nothing. */
  async getSongDetails(ids: readonly string[], session?: NeteaseSessionState): Promise<MusicItem[]> {
    const songs: MusicItem[] = [];
    for (let start = 0; start < ids.length; start += SONG_DETAIL_BATCH) {
      const batch = ids.slice(start, start + SONG_DETAIL_BATCH).map(Number);
      try {
        const answer = await this.weapiCall(
          "/weapi/v3/song/detail",
          { c: JSON.stringify(batch.map((id) => ({ id }))), ids: JSON.stringify(batch) },
          session,
        );
        const list = isOk(answer) ? asList(answer.songs) : null;
        if (list) songs.push(...list.map(toAccountMusicItem));
      } catch {
        // The batch is left out; the others still count.
      }
    }
    return songs;
  }

  private async findRadar(session: NeteaseSessionState): Promise<Json | null> {
    const pick = (list: unknown[] | null): Json | null => {
      const entries = (list ?? [])
        .map(asObject)
        .filter((e): e is Json => !!e && !!idText(e.id) && typeof e.name === "string" && e.name !== "");
      return (
        entries.find((e) => e.name === RADAR_NAME) ??
        entries.find((e) => (e.name as string).includes(RADAR_NAME)) ??
        null
      );
    };
    try {
      const answer = await this.weapiCall("/weapi/v1/discovery/recommend/resource", {}, session);
      const found = isOk(answer) ? pick(asList(answer.recommend)) : null;
      if (found) return found;
    } catch {
      // Looked up again in the user's playlists.
    }
    try {
      const profile = await this.getProfile();
      if (!profile?.userId) return null;
      const answer = await this.weapiCall(
        "/weapi/user/playlist",
        {
          uid: profile.userId,
          offset: 0,
          limit: 100,
          includeVideo: false,
        },
        session,
      );
      return isOk(answer) ? pick(asList(answer.playlist)) : null;
    } catch {
      return null;
    }
  }

  /** The radar playlist, else the daily songs marked as its fallback; one session read for all its calls. */
  async getPrivateRadarSongs(): Promise<NeteaseRadarPlaylist> {
    const session = await this.getSession();
    const entry = await this.findRadar(session);
    if (entry) {
      const answer = await this.weapiCall(
        "/weapi/v6/playlist/detail",
        { id: idText(entry.id), n: 1000, s: 8 },
        session,
      );
      const playlist = isOk(answer) ? asObject(answer.playlist) : null;
      if (playlist) {
        const songs = (asList(playlist.tracks) ?? []).slice(0, RADAR_MAX_SONGS).map(toAccountMusicItem);
        const have = new Set(songs.map((song) => song.id));
        const missing: string[] = [];
        for (const track of asList(playlist.trackIds) ?? []) {
          if (missing.length >= RADAR_MAX_SONGS - songs.length) break;
          const id = idText(asObject(track)?.id);
          if (id && !have.has(id)) {
            have.add(id);
            missing.push(id);
          }
        }
        if (missing.length > 0) songs.push(...(await this.getSongDetails(missing, session)));
        const text = (value: unknown) => (typeof value === "string" ? value : "");
        return {
          playlistId: idText(playlist.id) || idText(entry.id),
          title: text(playlist.name) || text(entry.name),
          description: text(playlist.description) || text(entry.copywriter) || text(entry.description),
          artwork: absoluteUrl(playlist.coverImgUrl || entry.picUrl || entry.coverImgUrl),
          songs,
        };
      }
    }
    return { isFallback: true, songs: await this.getDailyRecommendSongs(session) };
  }

  async getMusicUrl(id: string, quality: Quality | undefined): Promise<NeteaseMusicSource | null> {
    if (!DIGITS.test(id)) return null;
    const config = await this.config();
    if (!config) return null;
    const session = await this.getSession();
    if (!session.loggedIn) return null;
    const answer = await this.weapiCall(
      "/weapi/song/enhance/player/url/v1",
      { ids: JSON.stringify([Number(id)]), level: levelOfQuality(quality), encodeType: "flac" },
      session,
    );
    const first = isOk(answer) ? asObject(asList(answer.data)?.[0]) : null;
    if (!first || first.code !== 200 || typeof first.url !== "string" || !first.url) return null;
    // A trial clip is not the song: the player looks for another source.
    if (first.freeTrialInfo !== undefined && first.freeTrialInfo !== null) return null;
    return {
      url: first.url,
      quality: qualityOfLevel(first.level) ?? normalizeQuality(quality),
      headers: { Referer: `${config.origin}/`, "User-Agent": BROWSER_USER_AGENT },
    };
  }

  async getLyric(id: string): Promise<NeteaseLyric | null> {
    if (!DIGITS.test(id) || !(await this.config())) return null;
    try {
      const answer = asObject(await this.request("GET", `/api/song/lyric?id=${id}&lv=1&kv=1&tv=-1`, null));
      const lyric = (key: string) => {
        const value = asObject(answer?.[key])?.lyric;
        return typeof value === "string" ? value : undefined;
      };
      const result: NeteaseLyric = {};
      const rawLrc = lyric("lrc");
      const translation = lyric("tlyric");
      if (rawLrc !== undefined) result.rawLrc = rawLrc;
      if (translation !== undefined) result.translation = translation;
      return result;
    } catch {
      return null;
    }
  }
}
