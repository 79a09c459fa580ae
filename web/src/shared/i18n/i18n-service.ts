// "@infra/i18n" and the page's text instance over it.
import i18next, { type i18n as I18nInstance } from "i18next";
import { initReactI18next } from "react-i18next";
import { atom, getDefaultStore, useAtomValue } from "jotai";
import { requirePageService } from "../services";
import { zhCN, type TextResource } from "./zh-CN";

export interface LanguageSetup {
  lang: string;
  content: TextResource;
  allLangs: string[];
}

export interface I18nService {
  setupLanguage(): Promise<LanguageSetup>;
  changeLanguage(lang: string): Promise<{ lang: string; content: TextResource }>;
}

export function createI18nService(): I18nService {
  return {
    setupLanguage: async () => ({ lang: "zh-CN", content: zhCN, allLangs: ["zh-CN"] }),
    changeLanguage: async (lang) => ({ lang, content: zhCN }),
  };
}

export const langNamesAtom = atom<string[]>([]);

export class I18nClient {
  readonly instance: I18nInstance;
  readonly t: I18nInstance["t"];

  constructor(private readonly service: () => I18nService | undefined) {
    this.instance = i18next.createInstance();
    this.instance.use(initReactI18next);
    this.t = this.instance.t.bind(this.instance);
  }

  async setup(): Promise<void> {
    const answer = ((await this.service()?.setupLanguage()) ?? {}) as Partial<LanguageSetup>;
    getDefaultStore().set(langNamesAtom, answer.allLangs ?? []);
    if (answer.lang && answer.content) {
      await this.instance.init({
        resources: { [answer.lang]: { translation: answer.content } },
        lng: answer.lang,
        keySeparator: ".",
        // React escapes every text it renders, and the interface renders texts
        // only as text (never as markup): escaping here too would show
        // "&amp;" for "&" in titles and notices.
        interpolation: { escapeValue: false },
      });
    }
  }

  async changeLanguage(lang: string): Promise<boolean> {
    const answer = await this.service()?.changeLanguage(lang);
    if (!answer) return false;
    if (!this.instance.hasResourceBundle(lang, "translation")) {
      this.instance.addResourceBundle(lang, "translation", answer.content);
    }
    await this.instance.changeLanguage(lang);
    return true;
  }

  getLangNames(): string[] {
    return getDefaultStore().get(langNamesAtom);
  }

  get isCN(): boolean {
    return (this.instance.language ?? "").includes("zh-CN");
  }
}

/** The page's one client, built by the window's composition. */
export const i18nClient = (): I18nClient => requirePageService("i18n");

export function useLangNames(): string[] {
  return useAtomValue(langNamesAtom, { store: getDefaultStore() });
}
