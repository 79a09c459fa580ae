// The radio directories as simulated services: the world directory's JSON API
// on its API servers (server list, station search, stations by id, countries
// and languages) and the music service's broadcast-channel API (channel pages
// behind a cursor, a channel's current play address). Each API server can be
// switched to answer normally, never ("slow"), with 503 ("failing"), with a
// body that is not JSON ("invalid") or normally but marked no-store.
import { makeTestCa, startServiceFixture } from "./services.mjs";

export const DIRECTORY_HOSTS = [
  "de1.api.radio-browser.info",
  "fi1.api.radio-browser.info",
  "all.api.radio-browser.info",
  "nl1.api.radio-browser.info",
];
export const MUSIC_HOST = "music.example.test";
export const MUSIC_ORIGIN = `https://${MUSIC_HOST}`;

/** A directory record of station `n` (a distinct id per n). */
export function rawStation(n, patch = {}) {
  return {
    stationuuid: `00000000-0000-4000-8000-${n.toString(16).padStart(12, "0")}`,
    name: `Fixture Radio ${n}`,
    url: `https://stream${n}.example.test/live.mp3`,
    url_resolved: `https://stream${n}.example.test/live.mp3`,
    lastcheckok: 1,
    country: "Germany",
    countrycode: "DE",
    language: "german",
    codec: "MP3",
    bitrate: 128,
    clickcount: 1000 - n,
    clicktrend: 1,
    votes: 5,
    tags: "pop,rock",
    geo_lat: 50 + n / 100,
    geo_long: 8,
    hls: 0,
    ...patch,
  };
}

/** The directory's body text; `{"$infinity": true}` values become the literal 1e400 (Infinity when parsed). */
function directoryJson(value) {
  return JSON.stringify(value).replaceAll('{"$infinity":true}', "1e400");
}

export const INFINITY = { $infinity: true };

/** A channel entry of the broadcast-channel list. */
export function channel(id, name, patch = {}) {
  return { id, name, regionName: "广东", source: "QT", score: 100 - (Number(id) % 100), ...patch };
}

/**
 * Starts the fixture over TLS from a test CA. `stations`: directory records;
 * `channels`: two pages of channel entries ([first, second]); `extraHosts`:
 * more simulated hosts (a station's stream, say) as {name: handler}. Answers
 * the fixture, the CA, `mode(host, m)` to switch an API server, the host map
 * and the service values for servicesEnv.
 */
export async function startRadioDirectoryFixture({ stations = [], channels = [[], []], extraHosts = {} } = {}) {
  const tls = makeTestCa([...DIRECTORY_HOSTS, MUSIC_HOST, ...Object.keys(extraHosts)]);
  const modes = new Map();
  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, { "Content-Type": "application/json", ...headers });
    res.end(body);
  };
  const directory = (host) => (req, res) => {
    const mode = modes.get(host) ?? "ok";
    if (mode === "slow") return new Promise(() => {});
    if (mode === "failing") return send(res, 503, "{}");
    if (mode === "invalid") return send(res, 200, "<html>not json</html>");
    const cache = mode === "no-store" ? { "Cache-Control": "max-age=0, no-store" } : { "Cache-Control": "max-age=300" };
    const url = new URL(req.url, `https://${host}`);
    const path = url.pathname;
    if (path === "/json/servers")
      return send(
        res,
        200,
        JSON.stringify(DIRECTORY_HOSTS.filter((h) => !h.startsWith("all.")).map((name) => ({ name }))),
      );
    if (path === "/json/stations/search") {
      const name = (url.searchParams.get("name") ?? "").toLowerCase();
      const offset = Number(url.searchParams.get("offset") ?? 0);
      const limit = Number(url.searchParams.get("limit") ?? 100);
      const found = stations.filter((s) => String(s.name).toLowerCase().includes(name));
      return send(res, 200, directoryJson(found.slice(offset, offset + limit)), cache);
    }
    if (path.startsWith("/json/stations/byuuid/")) {
      const id = path.split("/").pop().toLowerCase();
      return send(res, 200, directoryJson(stations.filter((s) => s.stationuuid.toLowerCase() === id)), cache);
    }
    if (path === "/json/countries")
      return send(res, 200, JSON.stringify([{ name: "Germany", iso_3166_1: "DE", stationcount: stations.length }]));
    if (path === "/json/languages")
      return send(res, 200, JSON.stringify([{ name: "german", stationcount: stations.length }]));
    return send(res, 404, "[]");
  };
  const music = (req, res) => {
    const url = new URL(req.url, MUSIC_ORIGIN);
    if (url.pathname === "/api/voice/broadcast/channel/list") {
      const first = url.searchParams.get("lastId") === "0";
      const list = first ? channels[0] : channels[1];
      return send(res, 200, JSON.stringify({ code: 200, data: { list, hasMore: first } }));
    }
    if (url.pathname === "/api/voice/broadcast/channel/currentinfo") {
      const id = url.searchParams.get("channelId");
      const third = 5000 + Number(id);
      return send(
        res,
        200,
        JSON.stringify({
          code: 200,
          data: { id: Number(id), playUrl: `https://lhttp.qingting.fm/live/${third}/64k.mp3`, thirdChannelId: third },
        }),
      );
    }
    return send(res, 404, "{}");
  };
  const hosts = Object.fromEntries(DIRECTORY_HOSTS.map((host) => [host, directory(host)]));
  hosts[MUSIC_HOST] = music;
  Object.assign(hosts, extraHosts);
  const fixture = await startServiceFixture({ tls, hosts });
  return {
    ...fixture,
    tls,
    mode: (host, mode) => modes.set(host, mode),
    hostMap: Object.fromEntries(Object.keys(hosts).map((host) => [host, fixture.port])),
    values: { "netease.origin": MUSIC_ORIGIN },
  };
}
