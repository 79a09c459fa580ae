// A stand-in for the music service on loopback, over https from a test CA:
// its login page (with a foreign link, a sign-in provider's popup and a
// foreign frame), the provider's page, the foreign pages, and a hook for the
// web API's answers. Reached by the real-looking names below through the
// simulated services (servicesEnv), like every other fixture.
import { makeTestCa, servicesEnv, startServiceFixture } from "./services.mjs";

export const SERVICE_HOST = "music.example.test";
export const ORIGIN = `https://${SERVICE_HOST}`;
// The login domains: the service's own and one sign-in provider's.
export const PROVIDER_HOST = "sso.example.net";
export const LOGIN_DOMAINS = [SERVICE_HOST, "example.net"];
// Hosts outside the login domains: a page the login page links to, and the
// frame it embeds (a captcha).
export const FOREIGN_HOST = "elsewhere.example.org";
export const FRAME_HOST = "captcha.example.org";

// The service's page constants, as test values (never the real ones).
export const CONSTANTS = {
  presetKey: "qirvoTestKey0001",
  iv: "qirvoTestIv00001",
  modulus: "e0b5".padEnd(256, "7"),
};

const html = (res, body, headers = {}) => {
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", ...headers });
  res.end(`<!doctype html><meta charset="utf-8">${body}`);
};

// The login page: sets an empty session cookie until there is a session
// (an empty one is no login); its
// button posts the form, whose answer sets the session (HttpOnly, Secure)
// and the CSRF cookie.
function loginPage(req, res, body) {
  const path = req.url.split("?")[0];
  if (req.method === "POST" && path === "/login") {
    const user = new URLSearchParams(body.toString("utf8")).get("user") ?? "";
    res.writeHead(302, {
      Location: "/#/logged-in",
      "Set-Cookie": [
        `MUSIC_U=session-of-${user}; Path=/; Secure; HttpOnly; Max-Age=86400`,
        "__csrf=csrf-token-1; Path=/; Secure; Max-Age=86400",
      ],
    });
    res.end();
    return;
  }
  if (path === "/") {
    html(
      res,
      `<title>login</title>
<h1 id="title">music login</h1>
<form id="form" method="post" action="/login"><input id="user" name="user" value="tester"><button id="login">登录</button></form>
<p><a id="foreign" href="https://${FOREIGN_HOST}/terms">terms</a>
<a id="provider" href="https://${PROVIDER_HOST}/authorize" target="_blank">provider</a></p>
<iframe id="captcha" src="https://${FRAME_HOST}/widget" width="300" height="80"></iframe>`,
      /MUSIC_U=session/.test(req.headers.cookie ?? "") ? {} : { "Set-Cookie": "MUSIC_U=; Path=/; Secure; HttpOnly" },
    );
    return;
  }
  return null;
}

/**
 * Starts the service's fixture. `api(req, res, body)` answers every other
 * request to the service host (the web API); without it they get 404.
 * `alsoAs` names further hosts (such as "127.0.0.1") that answer exactly like
 * the service host, for clients outside the simulated services.
 * Answers the fixture ({port, requests, close}) with `env(sandbox, extra)`:
 * the sandbox environment whose simulated services map every host here and
 * carry the account's configuration values.
 */
export async function startNeteaseFixture({ api, alsoAs = [] } = {}) {
  const tls = makeTestCa([SERVICE_HOST, PROVIDER_HOST, FOREIGN_HOST, FRAME_HOST]);
  const serviceHost = async (req, res, body) => {
    if (loginPage(req, res, body) !== null) return;
    if (api) return api(req, res, body);
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("no such API");
  };
  const fixture = await startServiceFixture({
    tls,
    hosts: {
      [SERVICE_HOST]: serviceHost,
      ...Object.fromEntries(alsoAs.map((h) => [h, serviceHost])),
      [PROVIDER_HOST]: (req, res) => html(res, `<title>provider</title><p id="provider-page">sign in with us</p>`),
      [FOREIGN_HOST]: (req, res) => html(res, `<title>elsewhere</title><p>not a login page</p>`),
      [FRAME_HOST]: (req, res) => html(res, `<title>captcha</title><p id="captcha-widget">captcha</p>`),
    },
  });
  const hosts = Object.fromEntries(
    [SERVICE_HOST, PROVIDER_HOST, FOREIGN_HOST, FRAME_HOST].map((h) => [h, fixture.port]),
  );
  const env = (sandbox, { values = {} } = {}) =>
    servicesEnv(sandbox, {
      hosts,
      ca: tls.caFile,
      values: {
        "netease.origin": ORIGIN,
        "netease.loginDomains": LOGIN_DOMAINS.join(","),
        "netease.presetKey": CONSTANTS.presetKey,
        "netease.iv": CONSTANTS.iv,
        "netease.modulus": CONSTANTS.modulus,
        ...values,
      },
    });
  fixture.env = env;
  return fixture;
}
