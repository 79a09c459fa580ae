// The radio player in the real program: every stream byte through the host's
// forwarder with the public-target policy, stations reached by name through
// the simulated services. Each route plays (hls.js on a live sliding
// playlist, the same behind a redirect with relative entries, the MP3
// streamer past a tag and junk, and plain playback when the "MP3" is AAC);
// an entry on an address the policy refuses is never fetched; HLS failures
// map to their reasons; a stalled line is hedged; an ended stream is
// recovered once and then fails visibly; the radio and the main player never
// sound together. Stations are started through the automation hook, with
// the lines a case names.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { makeAudioFixtures } from "../lib/media.mjs";
import { inPage, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { makeRadioMedia, radioHook, startRadioStations, streamLine, worldStation } from "../lib/radio-fixtures.mjs";

async function startRadio() {
  const { fixture, hidden, env } = await startRadioStations(makeRadioMedia());
  const sandbox = makeSandbox();
  const { driver } = await startDriven(sandbox, { env: env(sandbox) });
  await waitFor(
    "the radio automation hook, with the forwarder known",
    async () => (await inPage(driver, `return !!window.__qirvoAutomation?.radio?.forwarderReady();`)).v,
    { timeoutMs: 30_000 },
  );
  return { radio: radioHook(driver, pageValue), fixture, hidden, driver };
}

const world = worldStation;
const PLAYING = 1;
const PAUSED = 2;
const line = streamLine;
const playingRoute = (events) => events.find((e) => e.event === "radio-line-playing")?.route;

test(
  "each route plays through the forwarder, and the policy holds for every playlist entry",
  async () => {
    const { radio, fixture, hidden } = await startRadio();

    const routes = [
      ["a live sliding HLS playlist", world(), "https://radio.example/live/live.m3u8", "hls"],
      [
        "HLS behind a redirect, entries relative to where it landed",
        world(),
        "https://radio.example/redirect/live.m3u8",
        "hls",
      ],
      ["an Icecast MP3 stream after a tag and junk", world("MP3"), "https://radio.example/stream.mp3", "mse-mp3"],
      [
        "AAC announced as MP3 (plain playback after the streamer)",
        world("MP3"),
        "https://radio.example/aac-as.mp3",
        "html-audio",
      ],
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
        assert.ok(
          events.some((e) => e.event === "radio-mse-fallback" && e.reason === "unreadable"),
          JSON.stringify(events),
        );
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
      await radio.play(world("MP3"), [
        line("https://radio.example/end-a.mp3"),
        line("https://radio.example/end-b.mp3"),
      ]),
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

test(
  "only one of the main player and the radio sounds at a time",
  async () => {
    const { radio, driver } = await startRadio();
    const media = makeAudioFixtures(30);
    const main = (body, ...a) => pageValue(driver, `const { player, state } = window.__qirvoAutomation; ${body}`, ...a);
    const mainState = () => main(`return state().playerState;`);
    const song = { platform: "本地", id: "a", title: "Tone", artist: "Q", album: "F", duration: 30, artwork: null };
    await main(`void player.playMusicWithReplaceQueue(a[0]); return true;`, [
      { ...song, localPath: join(media, "tone.flac") },
    ]);
    await waitFor("the main player to play", async () => (await mainState()) === PLAYING, { timeoutMs: 20_000 });

    assert.equal(await radio.play(world("MP3"), [line("https://radio.example/stream.mp3")]), true);
    await waitFor("the main player to pause", async () => (await mainState()) === PAUSED);

    await main(`void player.resume(); return true;`);
    await waitFor("the radio to pause", async () => (await radio.state()).state === "paused");
    assert.equal(await mainState(), PLAYING);
  },
  { timeoutMs: 120_000 },
);
