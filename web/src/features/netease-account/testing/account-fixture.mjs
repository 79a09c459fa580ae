// The music-service account's web API as the tests see it: obvious test
// constants and a fresh test RSA key (never the service's), the decryption of
// an encrypted request body with that key (Node's crypto, independent of the
// page's Web Crypto and BigInt code), and an API handler for the
// simulated-services fixture that answers the account's paths from a plain
// description of the account. Shared by the unit tests, the end-to-end suite
// and the benchmark.
import { constants, createDecipheriv, generateKeyPairSync, privateDecrypt } from "node:crypto";

/** Obvious test values of the preset key and the initialisation vector (16 characters each). */
export const TEST_PRESET_KEY = "0123456789abcdef";
export const TEST_IV = "testiv0123456789";

/** A new 1024-bit RSA key with exponent 65537; `modulus` as 256 hexadecimal digits. */
export function makeTestWeapiKeys() {
  const { privateKey, publicKey } = generateKeyPairSync("rsa", { modulusLength: 1024, publicExponent: 65537 });
  const n = Buffer.from(privateKey.export({ format: "jwk" }).n, "base64url");
  return {
    presetKey: TEST_PRESET_KEY,
    iv: TEST_IV,
    modulus: n.toString("hex").padStart(256, "0"),
    privateKey,
    publicKey,
  };
}

function aesDecrypt(base64, key, iv) {
  const decipher = createDecipheriv("aes-128-cbc", Buffer.from(key, "utf8"), Buffer.from(iv, "utf8"));
  return Buffer.concat([decipher.update(Buffer.from(base64, "base64")), decipher.final()]).toString("utf8");
}

/** The data object of an encrypted form body {params, encSecKey}, and the secret it was sealed with. */
export function decryptWeapiBody(body, keys) {
  const form = new URLSearchParams(body);
  const params = form.get("params");
  const encSecKey = form.get("encSecKey");
  if (!params || !encSecKey || !/^[0-9a-f]{256}$/.test(encSecKey)) throw new Error("not an encrypted body");
  const plain = privateDecrypt(
    { key: keys.privateKey, padding: constants.RSA_NO_PADDING },
    Buffer.from(encSecKey, "hex"),
  );
  const secret = Buffer.from(plain.subarray(plain.length - 16))
    .reverse()
    .toString("utf8");
  const data = JSON.parse(aesDecrypt(aesDecrypt(params, secret, keys.iv), keys.presetKey, keys.iv));
  return { data, secret };
}

/** A service song record. */
export function songRecord(id, extra = {}) {
  return {
    id: Number(id),
    name: `测试歌曲 ${id}`,
    ar: [{ id: 1, name: "测试歌手" }],
    al: { id: 2, name: "测试专辑", picUrl: "" },
    dt: 200_000,
    ...extra,
  };
}

const range = (from, count) => Array.from({ length: count }, (_, i) => from + i);

/**
 * The account as the API answers it. `radar`: null for an account without a
 * radar playlist, else {tracks, trackIds} counts. `urls`: per song id, the
 * element of the play-address answer. `lyrics`: per song id, {lrc, tlyric}.
 */
export function defaultAccount(overrides = {}) {
  return {
    profile: { userId: 7001, nickname: " 测试用户 ", avatarUrl: "", vipType: 11, signature: "只是测试" },
    daily: range(100, 30).map((id) => songRecord(id)),
    fm: range(300, 3).map((id) => songRecord(id)),
    radar: { id: 9001, name: "私人雷达", description: "测试雷达", tracks: 30, trackIds: 30 },
    urls: {},
    lyrics: {},
    ...overrides,
  };
}

function radarPlaylist(radar) {
  return {
    id: radar.id,
    name: radar.name,
    description: radar.description,
    coverImgUrl: "",
    tracks: range(10_000, radar.tracks).map((id) => songRecord(id)),
    trackIds: range(10_000, radar.trackIds).map((id) => ({ id })),
  };
}

/**
 * The answer to one account request: `method`, `path` (with query) and the
 * decrypted `data` of a POST. `hold(path)`, when given, may return a promise
 * the answer waits for. Unknown paths answer 404.
 */
export async function accountAnswer(account, { method, path, data }, hold) {
  await hold?.(path);
  const [route, query = ""] = path.split("?");
  const ok = (value) => ({ status: 200, body: { code: 200, ...value } });
  switch (method === "GET" ? `GET ${route}` : route) {
    case "/weapi/w/nuser/account/get":
      return ok({ account: { id: account.profile.userId }, profile: account.profile });
    case "/weapi/v3/discovery/recommend/songs":
      return ok({ data: { dailySongs: account.daily } });
    case "/weapi/v1/radio/get":
      return ok({ data: account.fm });
    case "/weapi/v1/discovery/recommend/resource":
      return ok({
        recommend: account.radar ? [{ id: account.radar.id, name: account.radar.name, copywriter: "" }] : [],
      });
    case "/weapi/user/playlist":
      return ok({ playlist: [] });
    case "/weapi/v6/playlist/detail":
      if (!account.radar || String(data.id) !== String(account.radar.id)) return ok({});
      return ok({ playlist: radarPlaylist(account.radar) });
    case "/weapi/v3/song/detail":
      return ok({ songs: JSON.parse(data.ids).map((id) => songRecord(id)) });
    case "/weapi/song/enhance/player/url/v1": {
      const [id] = JSON.parse(data.ids);
      const element = account.urls[String(id)];
      return ok({ data: [element ? { id, code: 200, ...element } : { id, code: 404, url: null }] });
    }
    case "GET /api/song/lyric": {
      const id = new URLSearchParams(query).get("id");
      const lyric = account.lyrics[id] ?? {};
      return ok({ lrc: { lyric: lyric.lrc ?? "" }, tlyric: { lyric: lyric.tlyric ?? "" } });
    }
    default:
      return { status: 404, body: { code: 404 } };
  }
}

/**
 * A node:http handler `(req, res, body)` of the simulated-services fixture
 * serving the account's API: POST bodies decrypted with `keys`, answers from
 * `account` (which the test may change between requests). `hold(path)` as in
 * `accountAnswer`. A POST that does not decrypt answers 400; the paths in
 * `account.failing` answer 500. "/" is the login page: it sets the session
 * cookies (an HttpOnly `MUSIC_U`, and `__csrf`).
 */
export function accountApiHandler(account, keys, hold) {
  return async (req, res, body) => {
    if (req.method === "GET" && (req.url === "/" || req.url.startsWith("/?"))) {
      // The login page: a signed-in visit leaves the session cookies.
      res.writeHead(200, {
        "content-type": "text/html; charset=utf-8",
        "set-cookie": [
          "MUSIC_U=test-session; Path=/; Secure; HttpOnly",
          `__csrf=${account.csrf ?? "c5"}; Path=/; Secure`,
        ],
      });
      res.end("<!doctype html><title>登录</title><p>已登录</p>");
      return;
    }
    if (account.failing?.includes(req.url.split("?")[0])) {
      res.writeHead(500, { "content-type": "text/plain" });
      res.end("down");
      return;
    }
    let data;
    if (req.method === "POST") {
      try {
        data = decryptWeapiBody(body.toString("utf8"), keys).data;
      } catch {
        res.writeHead(400, { "content-type": "text/plain" });
        res.end("bad body");
        return;
      }
    }
    const answer = await accountAnswer(account, { method: req.method, path: req.url, data }, hold);
    res.writeHead(answer.status, { "content-type": "application/json; charset=utf-8" });
    res.end(JSON.stringify(answer.body));
  };
}
