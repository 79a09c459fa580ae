// The radio player in the real program: every stream byte through the host's
// forwarder with the public-target policy, stations reached by name through
// the simulated services. Each route plays (hls.js on a live sliding
// playlist, the same behind a redirect with relative entries, the MP3
// streamer past a tag and junk, and plain playback when the "MP3" is AAC);
// an entry on an address the policy refuses is never fetched; HLS failures
// map to their reasons; a stalled line is hedged; an ended stream is
// recovered once and then fails visibly. Stations are started through the
// automation hook, with the lines a case names.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { byPath, icecastStream, id3Tag, junk, liveHls, makeRadioMedia, statusOnly } from "../lib/radio-fixtures.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";

const NAMES = ["radio.example", "stall.radio.example"];

async function startRadio() {
  const media = makeRadioMedia();
  // A fixture on an address the policy does not list: nothing may reach it.
  const hidden = await startServiceFixture({ hosts: { "127.0.0.1": liveHls(media.hls) } });
  const tls = makeTestCa(NAMES);
  const redirect = (to) => (req, res) => void res.writeHead(302, { Location: to }).end();
  const fixture = await startServiceFixture({
    tls,
    hosts: {
      "radio.example": byPath({
        "/live/": liveHls(media.hls),
        "/redirect/": redirect("/hls-v2/live.m3u8"),
        "/hls-v2/": liveHls(media.hls),
        "/escape/": liveHls(media.hls, { entry: (n) => `http://127.0.0.1:${hidden.port}/seg-${n}.ts` }),
        "/gone-404/": statusOnly(404),
        "/gone-410/": statusOnly(410),
        "/slow-504/": statusOnly(504),
        "/stream.mp3": icecastStream(media.mp3, { lead: Buffer.concat([id3Tag(2048), junk(300)]) }),
        "/end-a.mp3": icecastStream(media.mp3, { after: "end", endAfterSeconds: 1 }),
        "/end-b.mp3": icecastStream(media.mp3, { after: "end", endAfterSeconds: 1 }),
        // AAC where an MP3 stream is announced: no frame sync in the scan limit.
        "/aac-as.mp3": icecastStream(media.adts, { burstSeconds: 20 }),
      }),
      "stall.radio.example": byPath({ "/stall.mp3": icecastStream(media.mp3, { burstSeconds: 0, after: "stall" }) }),
    },
  });
  const sandbox = makeSandbox();
  const env = servicesEnv(sandbox, {
    hosts: Object.fromEntries(NAMES.map((n) => [n, fixture.port])),
    ca: tls.caFile,
  });
  const { driver } = await startDriven(sandbox, { env });
  await waitFor(
    "the radio automation hook",
    async () => (await inPage(driver, `return !!window.__qirvoAutomation?.radio;`)).v,
    { timeoutMs: 30_000 },
  );
  const radio = {
    play: (station, lines) =>
      pageValue(driver, `return await window.__qirvoAutomation.radio.play(a[0], a[1]);`, station, lines),
    state: () => pageValue(driver, `return window.__qirvoAutomation.radio.state();`),
    stop: () => pageValue(driver, `window.__qirvoAutomation.radio.stop(); return true;`),
    /** The radio's log entries of the latest session. */
    async events() {
      const all = await pageValue(
        driver,
        `return window.__qirvoAutomation.radio.events().map((e) => ({ event: e.event, ...e.fields }));`,
      );
      const last = Math.max(0, ...all.map((e) => e.radioSession ?? 0));
      return all.filter((e) => e.radioSession === last);
    },
  };
  return { radio, fixture, hidden };
}

const world = (codec = "AAC") => ({ platform: "radio-browser", id: "fixture", codec });
const line = (url, isHls = url.endsWith(".m3u8")) => ({ url, isHls });
const playingRoute = (events) => events.find((e) => e.event === "radio-line-playing")?.route;

test(
  "each route plays through the forwarder, and the policy holds for every playlist entry",
  async () => {
    const { radio, fixture, hidden } = await startRadio();

    const routes = [
      ["a live sliding HLS playlist", world(), "https://radio.example/live/live.m3u8", "hls"],
      ["HLS behind a redirect, entries relative to where it landed", world(), "https://radio.example/redirect/live.m3u8", "hls"],
      ["an Icecast MP3 stream after a tag and junk", world("MP3"), "https://radio.example/stream.mp3", "mse-mp3"],
      ["AAC announced as MP3 (plain playback after the streamer)", world("MP3"), "https://radio.example/aac-as.mp3", "html-audio"],
    ];
    for (const [label, station, url, route] of routes) {
      assert.equal(await radio.play(station, [line(url)]), true, `${label}: ${JSON.stringify(await radio.events())}`);
      assert.deepEqual(await radio.state(), { state: "playing" }, label);
      const events = await radio.events();
      assert.equal(playingRoute(events), route, `${label}: ${JSON.stringify(events)}`);
      if (route === "mse-mp3") {
        const locked = events.find((e) => e.event === "radio-mse-locked");
        assert.equal(locked?.skippedBytes, 300, JSON.stringify(locked));
      }
      if (route === "html-audio")
        assert.ok(events.some((e) => e.event === "radio-mse-fallback" && e.reason === "unreadable"), JSON.stringify(events));
      await radio.stop();
    }
    const v2 = fixture.requests.filter((r) => r.path.startsWith("/hls-v2/seg-"));
    assert.ok(v2.length > 0, "segments were read next to the redirected playlist");
    assert.ok(!fixture.requests.some((r) => r.path.startsWith("/redirect/seg-")));
    // Stream requests came from the forwarder, never from the page.
    assert.ok(fixture.requests.every((r) => !/WebKit/.test(r.headers["user-agent"] ?? "")));

    // An entry on an address the policy does not let through is refused in
    // the forwarder; the fixture behind it is never connected to.
    assert.equal(await radio.play(world(), [line("https://radio.example/escape/live.m3u8")]), false);
    assert.equal((await radio.state()).state, "error");
    assert.equal(hidden.connections, 0);

    for (const [path, failure] of [
      ["/gone-404/live.m3u8", "unavailable"],
      ["/gone-410/live.m3u8", "unavailable"],
      ["/slow-504/live.m3u8", "timeout"],
    ]) {
      assert.equal(await radio.play(world(), [line(`https://radio.example${path}`)]), false, path);
      assert.deepEqual(await radio.state(), { state: "error", failure }, path);
    }
  },
  { timeoutMs: 240_000 },
);

test(
  "a stalled first line is hedged by the second; an ended stream is recovered once, then fails visibly",
  async () => {
    const { radio } = await startRadio();

    const hedged = await radio.play(world("MP3"), [
      line("https://stall.radio.example/stall.mp3"),
      line("https://radio.example/stream.mp3"),
    ]);
    const events = await radio.events();
    assert.equal(hedged, true, JSON.stringify(events));
    const won = events.find((e) => e.event === "radio-line-playing");
    assert.equal(won.source.host, "radio.example", JSON.stringify(events));
    await radio.stop();

    assert.equal(
      await radio.play(world("MP3"), [line("https://radio.example/end-a.mp3"), line("https://radio.example/end-b.mp3")]),
      true,
    );
    const ended = await waitFor(
      "the session to fail after its one recovery",
      async () => {
        const s = await radio.state();
        return s.state === "error" && s;
      },
      { timeoutMs: 60_000, intervalMs: 250 },
    );
    assert.deepEqual(ended, { state: "error", failure: "network" });
    const log = await radio.events();
    assert.equal(log.filter((e) => e.event === "radio-line-playing").length, 2, JSON.stringify(log));
    assert.equal(log.filter((e) => e.event === "radio-line-failed" && e.reason === "network").length, 2);
  },
  { timeoutMs: 180_000 },
);
