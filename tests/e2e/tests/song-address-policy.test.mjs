// A source script's song address in the real program is held to public
// addresses: one that names this computer is refused by the forwarder and by
// the source check's probe (no request reaches the listener), and the player
// goes on to the same song on another script. The second script's fixture is one the automated tests'
// simulated services let through by its exact address.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";
import { makeAudioFixtures, startMediaServer } from "../lib/media.mjs";
import { logLines, makeSandbox, pageValue, startDriven } from "../lib/program.mjs";
import { servicesEnv } from "../lib/services.mjs";

// A script of the "kw" catalogue named `name` that answers `address` for every song.
const fixedAddressScript = (name, address) => `/**
 * @name ${name}
 * @version 1.0.0
 * @author qirvo-tests
 */
const { EVENT_NAMES, on, send } = globalThis.lx;
on(EVENT_NAMES.request, ({ action }) =>
  action === "musicUrl" ? Promise.resolve(${JSON.stringify(address)}) : Promise.reject(new Error("unsupported action")),
);
send(EVENT_NAMES.inited, {
  sources: { kw: { name: ${JSON.stringify(name)}, type: "music", actions: ["musicUrl"], qualitys: ["128k", "320k"] } },
});
`;

test(
  "a script's loopback song address is refused and the same song plays from the next script",
  async () => {
    const media = makeAudioFixtures(10);
    const hidden = await startMediaServer(media);
    const listed = await startMediaServer(media);
    const sandbox = makeSandbox();
    const { driver } = await startDriven(sandbox, {
      env: servicesEnv(sandbox, { loopback: [new URL(listed.origin).host] }),
    });
    await driver.manage().setTimeouts({ script: 60_000 });
    await waitFor("the player", async () => pageValue(driver, `return !!window.__qirvoAutomation;`), {
      timeoutMs: 20_000,
    });
    const installed = await pageValue(
      driver,
      `const m = window["@infra/plugin-manager"];
       for (const code of a) { const r = await m.installPluginFromCode(code); if (!r.success) throw new Error(JSON.stringify(r)); }
       return (await m.getAllPlugins()).map((d) => d.platform);`,
      fixedAddressScript("本机酷我", `${hidden.origin}/tone.mp3`),
      fixedAddressScript("公网酷我", `${listed.origin}/tone.mp3`),
    );
    assert.deepEqual(installed, ["本地", "本机酷我", "公网酷我"]);

    const song = {
      platform: "本机酷我",
      id: "s-1",
      title: "Tone",
      artist: "Qirvo",
      album: "",
      duration: 10,
      artwork: null,
    };
    await pageValue(driver, `void window.__qirvoAutomation.player.playMusicWithReplaceQueue(a[0]); return true;`, [
      song,
    ]);
    await waitFor(
      "the song playing from the second script",
      async () => {
        const s = await pageValue(driver, `return window.__qirvoAutomation.state();`);
        return s.currentMusic?.id === "s-1" && s.playerState === 1 && s.progress.currentTime > 0.2;
      },
      { timeoutMs: 30_000, intervalMs: 200 },
    );
    assert.deepEqual(hidden.requests, [], "nothing reached the loopback address the first script named");
    assert.ok(listed.requests.some((r) => r.path === "/tone.mp3"));

    // The source check's probe is held to the same rule: the first script is
    // unavailable, the second available, and still nothing reached the listener.
    const counts = await pageValue(
      driver,
      `const hashes = (await window["@infra/plugin-manager"].getAllPlugins()).filter((d) => d.platform !== "本地").map((d) => d.hash);
       return window.__qirvoAutomation.pluginClient.checkPluginsAvailability(hashes);`,
    );
    assert.deepEqual(counts, { available: 1, unavailable: 1, unsupported: 0 });
    assert.deepEqual(hidden.requests, [], "nor did the source check reach it");

    const rejected = logLines(sandbox).filter((l) => JSON.stringify(l).includes("forwarder-rejected"));
    assert.ok(rejected.length >= 1, "the forwarder wrote its refusal");
  },
  { timeoutMs: 120_000 },
);
