// The music-service account in the real program, for the end-to-end tests
// and the benchmark: the account's web API simulated on loopback over TLS
// (test CA, a fresh test RSA key, obvious test constants, the login page that
// leaves the session cookies), a media server for the play addresses, and the
// program started with the test values of the simulated-services seam.
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";
import { makeAudioFixtures, startMediaServer } from "./media.mjs";
import { inPage, makeSandbox, startDriven } from "./program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "./services.mjs";
import { mappedWindow } from "./x11.mjs";

export const accountFixture = await import(
  new URL("../../../web/src/features/netease-account/testing/account-fixture.mjs", import.meta.url).href
);

/** The main window, once it is mapped and its account service installed. */
export async function mainWindow(driver, programPid) {
  const main = await mappedWindow("main", programPid);
  await waitFor(
    "the account service",
    async () => (await inPage(driver, `return !!window["@infra/netease-account"] && !!window.__qirvoAutomation;`)).v,
    { timeoutMs: 30_000 },
  );
  return main;
}

/**
 * Starts the account's API (answering from `account`, which the caller may
 * change), a media server with "wy.mp3" and the program. `holdPath(path)`
 * holds the answers of that path until the function it returns is called.
 */
export async function startAccount(account) {
  const { accountApiHandler, makeTestWeapiKeys } = accountFixture;
  const keys = makeTestWeapiKeys();
  const held = new Map();
  const hold = (path) => held.get(path.split("?")[0])?.promise;
  const holdPath = (path) => {
    let release;
    const promise = new Promise((resolve) => (release = resolve));
    held.set(path, { promise, release });
    return () => {
      held.delete(path);
      release();
    };
  };
  const audio = makeAudioFixtures(40);
  copyFileSync(join(audio, "tone.mp3"), join(audio, "wy.mp3"));
  const media = await startMediaServer(audio);
  const tls = makeTestCa(["music.test"]);
  const fixture = await startServiceFixture({ hosts: { "music.test": accountApiHandler(account, keys, hold) }, tls });
  const sandbox = makeSandbox();
  const env = servicesEnv(sandbox, {
    hosts: { "music.test": fixture.port },
    loopback: [media.origin.replace("http://", "")],
    ca: tls.caFile,
    values: {
      "netease.origin": "https://music.test",
      "netease.loginDomains": "music.test",
      "netease.presetKey": keys.presetKey,
      "netease.iv": keys.iv,
      "netease.modulus": keys.modulus,
    },
  });
  const { driver, programPid } = await startDriven(sandbox, { env });
  const main = await mainWindow(driver, programPid);
  return { driver, main, media, fixture, holdPath };
}
