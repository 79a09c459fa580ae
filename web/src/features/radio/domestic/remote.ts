// The domestic directory's remote half: the music service's broadcast-channel
// list (by category, in pages behind a cursor) merged with the curated table,
// and the current play address of a channel. Requests go through the host
// only (no page fetch), so outside the desktop shell only the table serves.
import type { RadioJsonOptions, RadioJsonResponse } from "../net/radio-request";
import { isDomesticStationId, type RadioStation, type RadioStream } from "../model/station";
import {
  curatedDomesticStations,
  curatedDomesticStreams,
  mergeDomesticStations,
  parseChannelList,
  parseCurrentInfo,
  remoteCategoryId,
  type DomesticCategoryKey,
} from "./catalogue";

const CHANNEL_API = "/api/voice/broadcast/channel";
const LIST_BUDGET_MS = 8000;
const PAGE_TIMEOUT_MS = 5000;
const MIN_PAGE_MS = 500;
const MAX_PAGES = 3;
const CURRENT_INFO_TIMEOUT_MS = 4000;

export interface DomesticDirectoryDeps {
  request: (url: string, options: RadioJsonOptions) => Promise<RadioJsonResponse>;
  /**
   * The music service's https origin ("https://host"); empty when this build
   * has none, and then only the curated table serves.
   */
  origin: string;
  now?: () => number;
}

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw signal.reason;
}

export function createDomesticDirectory({ request, origin, now = Date.now }: DomesticDirectoryDeps) {
  const url = (path: string, params: Record<string, string>) =>
    `${origin}${CHANNEL_API}${path}?${new URLSearchParams(params).toString()}`;

  /** The stations of a category: the curated ones, then the channels of the service not already among them. */
  async function loadDomesticDirectory(category: DomesticCategoryKey, signal?: AbortSignal): Promise<RadioStation[]> {
    throwIfAborted(signal);
    const categoryId = remoteCategoryId(category);
    if (categoryId === undefined || origin === "") return curatedDomesticStations(category);
    const deadline = now() + LIST_BUDGET_MS;
    let cursor = { id: "0", score: -1 };
    const seen = new Set([`${cursor.id}:${cursor.score}`]);
    const collected: RadioStation[] = [];
    for (let page = 0; page < MAX_PAGES; page += 1) {
      const timeoutMs = Math.floor(Math.min(PAGE_TIMEOUT_MS, deadline - now()));
      if (timeoutMs < MIN_PAGE_MS) throw new Error("国内电台目录请求超时");
      const { data } = await request(
        url("/list", {
          categoryId: String(categoryId),
          regionId: "0",
          limit: "1000",
          lastId: cursor.id,
          score: String(cursor.score),
        }),
        { timeoutMs, signal },
      );
      throwIfAborted(signal);
      const { stations, next } = parseChannelList(data);
      collected.push(...stations);
      if (!next) return mergeDomesticStations(collected, category);
      const key = `${next.id}:${next.score}`;
      if (seen.has(key)) throw new Error("国内电台目录游标重复");
      seen.add(key);
      cursor = next;
    }
    throw new Error("国内电台目录超过分页上限");
  }

  /** The lines of a domestic station: from the table, else the channel's current play address. */
  async function resolveDomesticStreams(stationId: string, signal?: AbortSignal): Promise<RadioStream[]> {
    throwIfAborted(signal);
    const curated = curatedDomesticStreams(stationId);
    if (curated.length > 0) return curated;
    if (!isDomesticStationId(stationId) || !stationId.startsWith("wyfm:") || origin === "")
      throw new Error("未知国内电台");
    const channel = stationId.slice("wyfm:".length);
    const { data } = await request(url("/currentinfo", { channelId: channel }), {
      timeoutMs: CURRENT_INFO_TIMEOUT_MS,
      signal,
    });
    return parseCurrentInfo(data, channel);
  }

  return { loadDomesticDirectory, resolveDomesticStreams };
}

export type DomesticDirectory = ReturnType<typeof createDomesticDirectory>;
