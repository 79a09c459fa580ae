// The search box's history: newest first, without repeats, as long as the
// setting `normal.maxHistoryLength` allows (read at each addition).
import { settingDefault } from "@/shared/config/default-app-config";
import { LocalJsonStorage } from "@/shared/store/local-json-storage";
import { LOCAL_KEYS } from "@/shared/store/local-keys";

export function readSearchHistory(): string[] {
  const stored = LocalJsonStorage.get(LOCAL_KEYS.searchHistory);
  return Array.isArray(stored) ? stored.filter((entry): entry is string => typeof entry === "string") : [];
}

/** The history after adding `text` (trimmed; blank leaves it unchanged). */
export function withSearch(history: readonly string[], text: string, limit: number): string[] {
  const entry = text.trim();
  if (!entry) return [...history];
  const size = Number.isFinite(limit) && limit > 0 ? Math.floor(limit) : settingDefault("normal.maxHistoryLength");
  return [entry, ...history.filter((item) => item !== entry)].slice(0, size);
}

export function addSearchHistory(text: string, limit: number): string[] {
  const next = withSearch(readSearchHistory(), text, limit);
  if (text.trim()) LocalJsonStorage.set(LOCAL_KEYS.searchHistory, next);
  return next;
}

export function clearSearchHistory(): void {
  LocalJsonStorage.remove(LOCAL_KEYS.searchHistory);
}
