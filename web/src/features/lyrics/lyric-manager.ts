// The main window's one lyric loader: fetches the current track's lyric from
// its sources, applies the user's per-song offset and publishes the parsed
// lyric and its current line (the player keeps it in its `lyricStateAtom`).
// The player makes every call.
import { musicItemKey, type MusicItem } from "@/shared/music/records";
import { LrcParser, type LyricItem } from "./lrc-parser";

export interface LyricState {
  parser: LrcParser;
  currentLrc: LyricItem | undefined;
}

/** A lyric as the sources answer it; every field may be missing. */
export interface LyricSource {
  rawLrc?: string | null;
  lrc?: string | null;
  translation?: string | null;
}

/** What the manager needs of the track's stored metadata. */
export interface LyricMediaMeta {
  lyricOffset?: number | null;
  associatedLyric?: { musicItem?: unknown } | null;
}

/**
 * The manager's neighbours, connected by the application's wiring: the media
 * metadata store, the plugin layer's lyric lookup, the account's lyric (absent
 * until an account service offers one) and the player's clock.
 */
export interface LyricManagerDeps {
  readMeta(item: { platform: string; id: string }): Promise<LyricMediaMeta | null | undefined>;
  writeMeta(item: { platform: string; id: string }, patch: { lyricOffset: number | null }): Promise<void>;
  getLyric(item: MusicItem): Promise<LyricSource | null | undefined>;
  accountLyric?: (id: string) => Promise<LyricSource | null | undefined>;
  currentTime(): number;
  /** The offset's save delay; 500 ms. */
  saveDelayMs?: number;
}

export class LyricManager {
  private parser: LrcParser | null = null;
  private currentMusicKey: string | null = null;
  private currentPlatform: string | null = null;
  private currentMusicId: string | null = null;
  private userOffset = 0;
  private persistTimer: ReturnType<typeof setTimeout> | null = null;
  private state: LyricState | null = null;
  private associated: MusicItem | null = null;
  private readonly stateListeners = new Set<(state: LyricState | null) => void>();
  private readonly associatedListeners = new Set<(item: MusicItem | null) => void>();

  constructor(private readonly deps: LyricManagerDeps) {}

  /** The published lyric: null while the current track has none. */
  getState(): LyricState | null {
    return this.state;
  }

  /** The item whose lyric the user linked to the current track, or null. */
  getAssociatedLyric(): MusicItem | null {
    return this.associated;
  }

  onStateChange(listener: (state: LyricState | null) => void): () => void {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  onAssociatedLyricChange(listener: (item: MusicItem | null) => void): () => void {
    this.associatedListeners.add(listener);
    return () => this.associatedListeners.delete(listener);
  }

  private publish(state: LyricState | null): void {
    this.state = state;
    for (const listener of [...this.stateListeners]) listener(state);
  }

  private publishAssociated(item: MusicItem | null): void {
    this.associated = item;
    for (const listener of [...this.associatedListeners]) listener(item);
  }

  async fetchLyric(item: MusicItem): Promise<void> {
    const key = musicItemKey(item.platform, item.id);
    const id = String(item.id);
    this.currentMusicKey = key;
    this.currentPlatform = item.platform;
    this.currentMusicId = id;

    let meta: LyricMediaMeta | null | undefined = null;
    try {
      meta = await this.deps.readMeta({ platform: item.platform, id });
    } catch {
      meta = null;
    }
    if (this.currentMusicKey !== key) return;
    this.userOffset = typeof meta?.lyricOffset === "number" && Number.isFinite(meta.lyricOffset) ? meta.lyricOffset : 0;
    const linked = meta?.associatedLyric?.musicItem;
    this.publishAssociated(linked && typeof linked === "object" ? (linked as MusicItem) : null);

    try {
      let answer = (await this.deps.getLyric(item)) ?? {};
      if (!answer.rawLrc && !answer.lrc && item.platform === "wy" && this.deps.accountLyric) {
        try {
          const account = await this.deps.accountLyric(id);
          if (account?.rawLrc) answer = { rawLrc: account.rawLrc, translation: account.translation };
        } catch {
          // The account's lyric is a last try; its failure leaves none.
        }
      }
      if (this.currentMusicKey !== key) return;
      if (!answer.rawLrc && !answer.lrc) {
        this.parser = null;
        this.publish(null);
        return;
      }
      const parser = new LrcParser(answer.rawLrc || answer.lrc || "", {
        musicItem: item,
        translation: answer.translation ?? undefined,
      });
      this.parser = parser;
      const line = parser.getPosition(this.deps.currentTime() + this.userOffset);
      this.publish({ parser, currentLrc: line ?? undefined });
    } catch {
      if (this.currentMusicKey !== key) return;
      this.parser = null;
      this.publish(null);
    }
  }

  updatePosition(seconds: number): void {
    const parser = this.parser;
    if (!parser) return;
    const line = parser.getPosition(seconds + this.userOffset);
    const held = this.state;
    if (held && held.parser === parser && held.currentLrc?.index === line?.index) return;
    this.publish({ parser, currentLrc: line ?? undefined });
  }

  reset(): void {
    this.parser = null;
    this.currentMusicKey = null;
    this.currentPlatform = null;
    this.currentMusicId = null;
    this.userOffset = 0;
    this.cancelSave();
    this.publish(null);
    this.publishAssociated(null);
  }

  getUserOffset(): number {
    return this.userOffset;
  }

  setUserOffset(seconds: number): void {
    this.userOffset = seconds;
    this.updatePosition(this.deps.currentTime());
    this.cancelSave();
    const platform = this.currentPlatform;
    const id = this.currentMusicId;
    if (platform === null || id === null) return;
    this.persistTimer = setTimeout(() => {
      this.persistTimer = null;
      if (this.currentPlatform !== platform || this.currentMusicId !== id) return;
      // 0 deletes the stored offset; a failed write is not reported.
      this.deps.writeMeta({ platform, id }, { lyricOffset: seconds === 0 ? null : seconds }).catch(() => {});
    }, this.deps.saveDelayMs ?? 500);
  }

  async refreshLyric(item: MusicItem): Promise<void> {
    this.parser = null;
    this.currentMusicKey = null;
    this.publish(null);
    await this.fetchLyric(item);
  }

  private cancelSave(): void {
    if (this.persistTimer !== null) clearTimeout(this.persistTimer);
    this.persistTimer = null;
  }
}
