// The main window's theme client: the current theme and the theme list as
// atoms over "@infra/themepack", with the list kept in step with installs,
// replacements and removals.
import { atom, getDefaultStore, useAtomValue } from "jotai";
import { useEffect } from "react";
import { requirePageService } from "@/shared/services";
import type { ThemePack } from "../model/theme-pack";
import type { ThemePackService } from "../service/themepack-service";

declare module "@/shared/services" {
  interface PageServiceMap {
    themepack: ThemePackClient;
  }
}

export const currentThemeAtom = atom<ThemePack | null>(null);
export const themeListAtom = atom<ThemePack[]>([]);

// Made when first needed: a Chinese collator costs milliseconds to make, and
// the start of every window loads this module.
let collator: Intl.Collator | null = null;

/** Built-in packs first, then by name in locale order. */
export function sortThemePacks(packs: ThemePack[]): ThemePack[] {
  const names = (collator ??= new Intl.Collator("zh-CN"));
  return [...packs].sort((a, b) => Number(!!b.builtin) - Number(!!a.builtin) || names.compare(a.name, b.name));
}

export class ThemePackClient {
  private loading: Promise<void> | null = null;
  private readonly store = getDefaultStore();

  constructor(private readonly service: ThemePackService) {}

  get current(): ThemePack | null {
    return this.store.get(currentThemeAtom);
  }

  async setup(): Promise<void> {
    try {
      this.store.set(currentThemeAtom, await this.service.initCurrentTheme());
    } catch (error) {
      console.error("[ThemePack] start-up check failed; default theme", error);
      this.store.set(currentThemeAtom, null);
    }
  }

  async selectTheme(pack: ThemePack | null): Promise<void> {
    await this.service.selectTheme(pack);
    this.store.set(currentThemeAtom, pack);
  }

  async loadAllThemePacks(): Promise<void> {
    this.store.set(themeListAtom, sortThemePacks(await this.service.loadAllThemePacks()));
  }

  /** The first load, started once and shared. */
  ensureLoaded(): Promise<void> {
    this.loading ??= this.loadAllThemePacks().catch((error: unknown) => {
      this.loading = null;
      throw error;
    });
    return this.loading;
  }

  private append(pack: ThemePack): void {
    this.store.set(themeListAtom, (list) => sortThemePacks([...list.filter((p) => p.path !== pack.path), pack]));
  }

  async installThemePack(path: string): Promise<ThemePack | null> {
    const pack = await this.service.installThemePack(path);
    if (pack) this.append(pack);
    return pack;
  }

  /** After an install, the listed pack with `replaceHash` (not built-in) gives way to the new one. */
  private async replace(pack: ThemePack | null, replaceHash?: string): Promise<ThemePack | null> {
    if (!pack) return null;
    const old = replaceHash ? this.store.get(themeListAtom).find((p) => p.hash === replaceHash) : undefined;
    if (!old || old.builtin) {
      this.append(pack);
      return pack;
    }
    const wasCurrent = this.current?.path === old.path;
    try {
      await this.service.uninstallThemePack(old);
      this.store.set(themeListAtom, (list) => list.filter((p) => p.path !== old.path));
      this.append(pack);
      if (wasCurrent) await this.selectTheme(pack);
    } catch {
      await this.loadAllThemePacks();
    }
    return pack;
  }

  async installThemePackFromDirectory(path: string, replaceHash?: string): Promise<ThemePack | null> {
    return this.replace(await this.service.installThemePackFromDirectory(path), replaceHash);
  }

  async installRemoteThemePack(url: string, replaceHash?: string): Promise<ThemePack | null> {
    return this.replace(await this.service.installRemoteThemePack(url), replaceHash);
  }

  async uninstallThemePack(pack: ThemePack): Promise<void> {
    if (pack.builtin) return;
    await this.service.uninstallThemePack(pack);
    this.store.set(themeListAtom, (list) => list.filter((p) => p.path !== pack.path));
    if (this.current?.path === pack.path) await this.selectTheme(null);
  }

  async resolveBundledResUrl(path: string): Promise<string | null> {
    return this.service.resolveBundledResUrl(path).catch(() => null);
  }
}

export const themePackClient = (): ThemePackClient => requirePageService("themepack");

/** The current theme (also for the radio page). */
export function useCurrentTheme(): ThemePack | null {
  return useAtomValue(currentThemeAtom);
}

/** The theme list; the first use starts the first load. */
export function useThemeList(): ThemePack[] {
  useEffect(() => {
    themePackClient()
      .ensureLoaded()
      .catch((error: unknown) => console.error("[ThemePack] list failed", error));
  }, []);
  return useAtomValue(themeListAtom);
}
