// The main window's account client: the account service's operations with
// neutral answers when the window has no service, and the status hook of the
// recommendation page.
import { useEffect, useState } from "react";
import type { MusicItem, Quality } from "@/shared/music/records";
import type {
  LoginOutcome,
  NeteaseAccountService,
  NeteaseAccountStatus,
  NeteaseLyric,
  NeteaseMusicSource,
  NeteaseRadarPlaylist,
} from "./account-service";

export const DISCONNECTED: NeteaseAccountStatus = { connected: false, profile: null };

export class NeteaseAccountClient {
  /** The status this window last learnt, so a page opened again starts from it. */
  lastStatus: NeteaseAccountStatus | null = null;

  constructor(private readonly service: () => NeteaseAccountService | undefined) {}

  async isConfigured(): Promise<boolean> {
    return (await this.service()?.isConfigured()) ?? false;
  }

  async getStatus(force?: boolean): Promise<NeteaseAccountStatus> {
    const status = (await this.service()?.getStatus(force)) ?? DISCONNECTED;
    this.lastStatus = status;
    return status;
  }

  async openLogin(): Promise<LoginOutcome> {
    return (await this.service()?.openLogin()) ?? "cancelled";
  }

  async logout(): Promise<boolean> {
    return (await this.service()?.logout()) ?? false;
  }

  async getDailyRecommendSongs(): Promise<MusicItem[]> {
    return (await this.service()?.getDailyRecommendSongs()) ?? [];
  }

  async getPrivateFmSongs(): Promise<MusicItem[]> {
    return (await this.service()?.getPrivateFmSongs()) ?? [];
  }

  async getPrivateRadarSongs(): Promise<NeteaseRadarPlaylist> {
    return (await this.service()?.getPrivateRadarSongs()) ?? { isFallback: true, songs: [] };
  }

  async getMusicUrl(id: string, quality: Quality | undefined): Promise<NeteaseMusicSource | null> {
    return (await this.service()?.getMusicUrl(id, quality)) ?? null;
  }

  async getLyric(id: string): Promise<NeteaseLyric | null> {
    return (await this.service()?.getLyric(id)) ?? null;
  }

  onStatusChanged(listener: (status: NeteaseAccountStatus) => void): () => void {
    return (
      this.service()?.onStatusChanged((status) => {
        this.lastStatus = status;
        listener(status);
      }) ?? (() => {})
    );
  }
}

/**
 * The account status for a component: disconnected at first (or what the
 * window last learnt, so an open page does not blink through the login card),
 * then the fetched status, then every change the service announces. A change
 * that arrives before the first fetch answers wins over that answer.
 */
export function useNeteaseAccountStatus(client: NeteaseAccountClient): NeteaseAccountStatus {
  const [status, setStatus] = useState<NeteaseAccountStatus>(() => client.lastStatus ?? DISCONNECTED);
  useEffect(() => {
    let live = true;
    let changed = false;
    const off = client.onStatusChanged((next) => {
      changed = true;
      if (live) setStatus(next);
    });
    void client.getStatus().then((first) => {
      if (live && !changed) setStatus(first);
    });
    return () => {
      live = false;
      off();
    };
  }, [client]);
  return status;
}

/** Whether this build has the account configured; null until known. */
export function useNeteaseConfigured(client: NeteaseAccountClient): boolean | null {
  const [configured, setConfigured] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void client.isConfigured().then(
      (value) => live && setConfigured(value),
      () => live && setConfigured(false),
    );
    return () => {
      live = false;
    };
  }, [client]);
  return configured;
}
