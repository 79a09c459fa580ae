// Playback in the real program: the audio engine of the playback feature in
// the main window's WebKit view, with fixtures made by ffmpeg and served on
// loopback. Covers the engine's remote routes, the element controls and the
// stall watch. Local files through the asset route wait for the shell to
// serve the asset protocol (asset://localhost/<path>) to the page's fetch.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";
import { engineHarnessScript, makeAudioFixtures, startMediaServer } from "../lib/media.mjs";
import { inPage, logLines, makeSandbox, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";

const PLAYING = 1;
const PAUSED = 2;

// Starts the program, injects the engine harness into the main window and
// sets it up with the host's forwarder ("host") or without one ("none").
async function startPlayback(forwarder) {
  const media = makeAudioFixtures();
  const server = await startMediaServer(media);
  const sandbox = makeSandbox();
  // The fixture's address is let through the public-target policy, as a
  // station's server would be.
  const { driver } = await startDriven(sandbox, {
    env: servicesEnv(sandbox, { loopback: [new URL(server.origin).host] }),
  });
  await waitFor(
    "the main page's bridge",
    async () => (await inPage(driver, `return !!window.__QIRVO_IPC__ && !!window["@infra/request-forwarder"];`)).v,
  );
  const injected = await inPage(driver, `${await engineHarnessScript()}\nreturn !!window.__playbackHarness;`);
  assert.deepEqual(injected, { ok: true, v: true });
  // Scenarios outlast one script call, so each is started and then polled.
  const run = async (name, ...args) => {
    const started = await inPage(driver, `window.__playbackHarness.start(...a); return true;`, name, ...args);
    assert.equal(started.ok, true, JSON.stringify(started));
    const job = await waitFor(
      `the harness's ${name}`,
      async () => {
        const r = await inPage(driver, `return window.__playbackHarness.poll();`);
        return r.ok && r.v && r.v.done && r.v;
      },
      { timeoutMs: 45_000, intervalMs: 200 },
    );
    assert.equal(job.ok, true, `${name}: ${job.error}`);
    return job.value;
  };
  const setup = await run("setup", { forwarder, waitMs: forwarder === "host" ? 10_000 : 0 });
  // The engine gives a start 2 s from "playing" to move; on a machine busy
  // with other builds GStreamer's first buffers can take longer, and the
  // player would try again, so the test does too, once.
  const play = async (source) => {
    const first = await run("playSource", source);
    return first.issue?.kind === "startup-no-progress" ? run("playSource", source) : first;
  };
  return { driver, sandbox, media, server, setup, run, play };
}

function assertPlayed(result, route, label) {
  assert.equal(result.route, route, `${label}: ${JSON.stringify(result)}`);
  assert.equal(result.started, true, `${label}: ${JSON.stringify(result)}`);
  assert.equal(result.state, PLAYING, `${label}: ${JSON.stringify(result)}`);
  assert.ok(result.after - result.before > 0.5, `${label}: currentTime advanced ${result.before} → ${result.after}`);
}

test(
  "remote MP3, FLAC and AAC play through the forwarder with their headers, HLS through hls.js",
  async () => {
    const { sandbox, server, play, setup } = await startPlayback("host");
    assert.equal(setup.forwarderReady, true, "the forwarder's port and token reach the page");
    for (const file of ["tone.mp3", "tone.flac", "tone.m4a"]) {
      const result = await play({ url: `${server.origin}/${file}`, headers: { Referer: "https://music.example/" } });
      assertPlayed(result, "forwarder", file);
      assert.match(result.src, /^http:\/\/127\.0\.0\.1:\d+\/\?url=/);
      assert.ok(
        server.requests.some((r) => r.path === `/${file}` && r.referer === "https://music.example/"),
        `${file}: the Referer reached the source`,
      );
    }
    assertPlayed(await play({ url: `${server.origin}/hls/index.m3u8` }), "hls", "HLS");
    assert.ok(server.requests.filter((r) => r.path.startsWith("/hls/seg")).length >= 2, "HLS segments were fetched");
    // A radio stream's playlist and segments all come through the forwarder.
    const before = server.requests.length;
    assertPlayed(
      await play({ url: `${server.origin}/hls/index.m3u8`, publicOnly: true }),
      "hls-forwarded",
      "radio HLS",
    );
    assert.ok(server.requests.slice(before).filter((r) => r.path.startsWith("/hls/seg")).length >= 2);

    // One playback's renderer and forwarder entries share its diagnostics id.
    const last = await play({ url: `${server.origin}/tone.mp3` });
    const entries = await waitFor("the playback's entries in the diagnostics log", () => {
      const lines = logLines(sandbox);
      const renderer = lines
        .filter((l) => l.source === "renderer" && l.messages?.[0] === "[playback]")
        .map((l) => JSON.parse(l.messages[1]));
      const native = lines.filter(
        (l) => l.source === "native" && l.fields?.request?.diagnosticId === last.diagnosticId,
      );
      const mine = renderer.filter((e) => e.diagnosticId === last.diagnosticId);
      return mine.some((e) => e.event === "source-route") && native.length > 0 && { mine, native };
    });
    assert.equal(entries.mine.find((e) => e.event === "source-route").route, "forwarder");
    assert.match(last.diagnosticId, /^[0-9a-z]+-[0-9a-z]{6}:\d+$/);
  },
  { timeoutMs: 120_000 },
);

test(
  "before the forwarder is ready a source plays directly, or from memory when it needs headers",
  async () => {
    const { server, play } = await startPlayback("none");
    assertPlayed(await play({ url: `${server.origin}/tone.mp3` }), "direct", "direct");
    const fetched = await play({ url: `${server.origin}/tone.flac`, headers: { Referer: "https://music.example/" } });
    assertPlayed(fetched, "fetch-blob", "in memory");
    assert.match(fetched.src, /^blob:/);
  },
  { timeoutMs: 90_000 },
);

test(
  "pause, seek, volume and speed act on the element",
  async () => {
    const { server, play, run } = await startPlayback("host");
    assertPlayed(await play({ url: `${server.origin}/tone.mp3` }), "forwarder", "start");
    const r = await run("controls");
    assert.deepEqual(r.paused, { elementPaused: true, state: PAUSED, heldTime: true });
    assert.ok(
      Math.abs(r.seek.currentTime - r.seek.target) < 0.4,
      `seek to ${r.seek.target} from ${r.seek.from} landed at ${r.seek.currentTime}`,
    );
    assert.ok(Math.abs(r.volume - 0.3) < 1e-6, `volume ${r.volume}`);
    assert.deepEqual(r.speed, { playbackRate: 1.5, defaultPlaybackRate: 1.5 });
    assert.deepEqual(r.resumed, { advanced: true, state: PLAYING });
  },
  { timeoutMs: 90_000 },
);

test(
  "a source that stops sending data ends in the stall error",
  async () => {
    const { server, play, run } = await startPlayback("none");
    assertPlayed(await play({ url: `${server.origin}/stall/tone.mp3` }), "direct", "start");
    const failure = await run("waitForFailure", 30_000);
    assert.deepEqual(failure, { issue: { kind: "playback-stalled" }, failures: 1 });
  },
  { timeoutMs: 90_000 },
);
