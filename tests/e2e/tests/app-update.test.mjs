// In-app updates against simulated release hosts (three mirrors and the
// release host, one TLS fixture with a test CA; the signing key and the
// source addresses come from the simulated services' values). From the build
// folder the program is only told of a release; a copy laid out by
// scripts/install-portable.sh downloads (first mirror 404, then mirrors that
// fail or send no length), installs and restarts into the new version.
// Screenshots of the badge, every dialog phase and the about page in the
// three looks go to build/e2e-shots/update-<what>-<look>.png.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue, PROGRAM, settle, startDriven } from "../lib/program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";
import { mappedWindow, saveShot } from "../lib/x11.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../..");
const MIRRORS = ["mirror-one.example", "mirror-two.example", "mirror-three.example"];
const RELEASE_HOST = "releases.example";
const ASSET_PREFIX = `https://${RELEASE_HOST}/qirvo/releases/download/`;
const NEW_VERSION = "1.3.0";
const NOTES = "## 1.3.0\n\n- 新增：应用内更新\n  - 下载时显示进度与备用下载源\n<b>不是 HTML</b>\n";
const LOOKS = ["default", "light", "pure-black"];
const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

// The portable layout under the sandbox's data folder, as a user's install
// script makes it; answers its root.
function installPortable(sandbox) {
  const root = join(sandbox.dirs.data, "qirvo-player");
  run(
    "bash",
    [
      join(repo, "scripts/install-portable.sh"),
      "--root",
      root,
      "--bin-dir",
      join(sandbox.dirs.home, "bin"),
      "--applications",
      join(sandbox.dirs.data, "applications"),
    ],
    { env: sandbox.env },
  );
  return root;
}

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: "utf8", ...options });
  assert.equal(r.status, 0, `${command} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout.trim();
}

// A minisign key pair, a stub program of NEW_VERSION that records its start,
// and its release made by scripts/package.sh.
// With `payload` bytes, the tree also holds a file of that size that does not
// compress (an unpack that takes a while). With QIRVO_STUB_PROBED set, the
// stub's --version marks that file and then takes its time.
function makeRelease({ payload = 0 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "qirvo-release-"));
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  run("minisign", ["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")]);
  const publicLine = readFileSync(join(dir, "key.pub"), "utf8").split("\n")[1].trim();
  const tree = join(dir, "tree");
  mkdirSync(join(tree, "bin"), { recursive: true });
  writeFileSync(
    join(tree, "bin", "qirvo-player"),
    `#!/bin/sh\nif [ "$1" = --version ]; then\n  if [ -n "$QIRVO_STUB_PROBED" ]; then echo probed > "$QIRVO_STUB_PROBED"; exec sleep 20; fi\n  echo ${NEW_VERSION}; exit 0\nfi\necho "started $*" >> "$QIRVO_STUB_RECORD"\n`,
  );
  if (payload > 0) {
    mkdirSync(join(tree, "share"), { recursive: true });
    writeFileSync(join(tree, "share", "payload.bin"), randomBytes(payload));
  }
  chmodSync(join(tree, "bin", "qirvo-player"), 0o755);
  writeFileSync(join(dir, "notes.md"), NOTES);
  const packagePath = run("bash", [
    join(repo, "scripts/package.sh"),
    "--key",
    join(dir, "key.sec"),
    "--tree",
    tree,
    "--out",
    join(dir, "out"),
    "--notes",
    join(dir, "notes.md"),
    "--asset-prefix",
    ASSET_PREFIX,
  ]);
  return {
    publicLine,
    package: readFileSync(packagePath),
    manifest: readFileSync(join(dir, "out", "latest.json"), "utf8"),
  };
}

function manifestOf(version) {
  return JSON.stringify({ version, notes: "", pub_date: "2025-01-01T00:00:00Z", platforms: {} });
}

// The fixture: every source answers `state.manifest`; package requests go
// to `state.packageHandler[source]` (404 without one).
async function releaseHosts(state) {
  const names = [...MIRRORS, RELEASE_HOST];
  const tls = makeTestCa(names);
  const hosts = {};
  names.forEach((name, source) => {
    hosts[name] = async (req, res) => {
      if (req.url.endsWith("/latest.json")) {
        res.writeHead(200, { "Content-Type": "application/json" });
        return res.end(state.manifest);
      }
      const handler = state.packageHandler[source];
      if (!handler) {
        res.writeHead(404);
        return res.end("missing");
      }
      await handler(req, res);
    };
  });
  const fixture = await startServiceFixture({ hosts, tls });
  return { fixture, tls, names };
}

function envFor(sandbox, { fixture, tls, names }, publicLine, extra = {}) {
  const env = servicesEnv(sandbox, {
    hosts: Object.fromEntries(names.map((n) => [n, fixture.port])),
    ca: tls.caFile,
    values: {
      "updater.pubkey": publicLine,
      "updater.manifestUrl": `https://${RELEASE_HOST}/qirvo/releases/latest/download/latest.json`,
      "updater.mirrors": MIRRORS.map((m) => `https://${m}/`).join("|"),
      "updater.assetPrefix": ASSET_PREFIX,
    },
  });
  return { ...env, ...extra };
}

async function mainWindow(driver, programPid) {
  const main = await mappedWindow("main", programPid);
  await waitFor("the settings service", async () => (await inPage(driver, `return !!window["@infra/themepack"]`)).v, {
    timeoutMs: 30_000,
  });
  return main;
}

// One screenshot per look of whatever is on screen; ends in the default look.
async function shootLooks(driver, windowId, what) {
  for (const look of [...LOOKS.slice(1), LOOKS[0]]) {
    await pageValue(
      driver,
      `const service = window["@infra/themepack"];
      const pack = a[0] === "default" ? null : (await service.loadAllThemePacks()).find((p) => p.path === "builtin-theme://" + a[0]);
      await service.selectTheme(pack); ${frame} return true;`,
      look,
    );
    await settle(driver);
    saveShot(`update-${what}-${look}`, windowId);
  }
}

const dialogText = (driver) => pageValue(driver, `return document.querySelector("[role=dialog]")?.innerText ?? null;`);
const statusText = (driver) =>
  pageValue(driver, `return document.querySelector("[data-testid=update-status]")?.textContent ?? null;`);
const actionText = (driver) =>
  pageValue(driver, `return document.querySelector("[data-testid=update-action]")?.textContent ?? null;`);
const press = (driver, selector) =>
  pageValue(driver, `document.querySelector(a[0]).click(); ${frame} return true;`, selector);

async function openAbout(driver) {
  await pageValue(driver, `location.hash = "#/setting"; return true;`);
  // The settings page loads with its route.
  await waitFor(
    "the settings tabs",
    async () => (await inPage(driver, `return !!document.querySelector('[data-tab-key="about"]')`)).v,
  );
  await pageValue(driver, `document.querySelector('[data-tab-key="about"]').click(); ${frame} return true;`);
  await waitFor("the about section", async () => (await inPage(driver, `return !!document.querySelector(".about")`)).v);
}

test(
  "a build without a release source checks nothing at start and says so on the about page",
  async () => {
    const sandbox = makeSandbox();
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mainWindow(driver, programPid);
    await openAbout(driver);
    const about = await pageValue(
      driver,
      `const button = [...document.querySelectorAll(".about button")].find((b) => b.textContent === "检查更新");
       return { hint: document.querySelector(".about__hint").textContent, disabled: button.disabled,
                badge: !!document.querySelector(".l-sidebar__update") };`,
    );
    assert.deepEqual(about, { hint: "此构建尚未配置更新源，应用内更新暂不可用", disabled: true, badge: false });
    await shootLooks(driver, main.id, "about-unconfigured");
    await pageValue(driver, `document.querySelector('[data-tab-key="general"]').click(); ${frame} return true;`);
    const startCheck = await waitFor(
      "the general section",
      async () =>
        (
          await inPage(
            driver,
            `const row = [...document.querySelectorAll(".settings-row")].find((r) => r.textContent.includes("启动时检查更新"));
           return row ? row.querySelector("[role=switch]").disabled : null;`,
          )
        ).v,
    );
    assert.equal(startCheck, true, "the start-up check's switch is off limits");
  },
  { timeoutMs: 90_000 },
);

test(
  "a build-folder copy is told of a release and says when it is the newest",
  async () => {
    const release = makeRelease();
    const state = { manifest: release.manifest, packageHandler: [] };
    const hosts = await releaseHosts(state);
    const sandbox = makeSandbox();
    const { driver, programPid } = await startDriven(sandbox, { env: envFor(sandbox, hosts, release.publicLine) });
    const main = await mainWindow(driver, programPid);

    // The check after start found the release: the sidebar's badge.
    await waitFor(
      "the update badge",
      async () => (await inPage(driver, `return !!document.querySelector(".l-sidebar__update")`)).v,
      { timeoutMs: 30_000 },
    );
    await shootLooks(driver, main.id, "badge");
    await press(driver, ".l-sidebar__update");
    await waitFor("the dialog", async () => (await dialogText(driver)) !== null);
    const text = await dialogText(driver);
    assert.match(text, /发现新版本 \(v1\.3\.0\)/);
    assert.match(text, /<b>不是 HTML<\/b>/, "the change log is plain text");
    assert.equal(await statusText(driver), "请通过系统的软件包管理器或项目网站更新");
    assert.equal(await actionText(driver), null, "no download button for a copy that cannot install");
    await shootLooks(driver, main.id, "notify-only");
    await pageValue(driver, `document.querySelector(".modal__close").click(); ${frame} return true;`);

    // The about page's check while the running version is the newest.
    const running = run(PROGRAM, ["--version"]);
    state.manifest = manifestOf(running);
    await openAbout(driver);
    await pageValue(
      driver,
      `[...document.querySelectorAll(".about button")].find((b) => b.textContent === "检查更新").click(); return true;`,
    );
    await waitFor(
      "当前已是最新版本",
      async () =>
        (await inPage(driver, `return document.querySelector(".about__hint")?.textContent`)).v === "当前已是最新版本",
      { timeoutMs: 20_000 },
    );
    assert.equal(
      await pageValue(driver, `return document.querySelector(".about__row .about__value").textContent`),
      `v${running}`,
    );
    await shootLooks(driver, main.id, "about");
  },
  { timeoutMs: 150_000 },
);

test(
  "a portable copy downloads over the mirrors, installs the release and restarts into it",
  async () => {
    const release = makeRelease();
    const gates = {};
    const gate = (name) => {
      let open;
      const promise = new Promise((r) => (open = r));
      gates[name] = open;
      return promise;
    };
    const state = { manifest: release.manifest, packageHandler: [] };
    const hosts = await releaseHosts(state);
    const sandbox = makeSandbox();
    const root = installPortable(sandbox);
    const record = join(sandbox.dirs.root, "stub-started");
    const env = envFor(sandbox, hosts, release.publicLine, { QIRVO_STUB_RECORD: record });
    const { driver, programPid, program } = await startDriven(sandbox, {
      env,
      program: join(root, "current", "bin", "qirvo-player"),
    });
    const main = await mainWindow(driver, programPid);
    await waitFor(
      "the update badge",
      async () => (await inPage(driver, `return !!document.querySelector(".l-sidebar__update")`)).v,
      { timeoutMs: 30_000 },
    );
    await press(driver, ".l-sidebar__update");
    await waitFor("the dialog", async () => (await actionText(driver)) === "下载更新");
    await shootLooks(driver, main.id, "idle");

    // Every source fails: the error and 「重试」.
    await press(driver, "[data-testid=update-action]");
    await waitFor("the failure", async () => (await actionText(driver)) === "重试", { timeoutMs: 30_000 });
    assert.match(
      await dialogText(driver),
      /更新包下载或签名校验失败，未安装任何文件。请重试：Download request failed with status: 404/,
    );
    await shootLooks(driver, main.id, "error");

    // Mirror 0 404s; mirror 1 sends part of the package without a length and
    // breaks off; mirror 2 sends it with its length. Two pieces apart in time
    // before each pause, so that the second one is reported.
    const third = Math.floor(release.package.length / 3);
    const twoPieces = async (res) => {
      res.write(release.package.subarray(0, third));
      await new Promise((r) => setTimeout(r, 300));
      res.write(release.package.subarray(third, 2 * third));
    };
    state.packageHandler[1] = async (req, res) => {
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      await twoPieces(res);
      await gate("mirror1");
      res.destroy();
    };
    state.packageHandler[2] = async (req, res) => {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": release.package.length });
      await twoPieces(res);
      await gate("mirror2");
      res.end(release.package.subarray(2 * third));
    };
    await press(driver, "[data-testid=update-action]");
    const progressText = () =>
      pageValue(driver, `return document.querySelector("[data-testid=update-progress]")?.innerText ?? ""`);
    await waitFor(
      "mirror 1 without a length",
      async () => /总大小未知/.test(await progressText()) && /已切换至备用下载源 1。/.test(await progressText()),
      { timeoutMs: 20_000 },
    );
    await shootLooks(driver, main.id, "downloading-unknown-total");
    gates.mirror1();
    await waitFor(
      "mirror 2 with its length",
      async () => /%/.test(await progressText()) && /已切换至备用下载源 2。/.test(await progressText()),
      { timeoutMs: 20_000 },
    );
    assert.match(await progressText(), /0\.0 MB \/ 0\.0 MB/);
    await shootLooks(driver, main.id, "downloading");
    // The "verifying" stage passes too fast to catch: the host's event of it
    // is replayed while mirror 2 still holds the rest back.
    await pageValue(
      driver,
      `await window.__QIRVO_IPC__.emit("app-update-progress", { version: a[0], stage: "verifying", downloadedBytes: 0, totalBytes: null, attempt: 2 }); ${frame} return true;`,
      NEW_VERSION,
    );
    await waitFor("verifying", async () => (await statusText(driver)) === "正在校验安装包签名，请稍候…");
    await shootLooks(driver, main.id, "verifying");
    gates.mirror2();
    await waitFor("ready", async () => (await actionText(driver)) === "安装并重启", { timeoutMs: 20_000 });
    await shootLooks(driver, main.id, "ready");
    const packageRequests = hosts.fixture.requests.filter((r) => !r.path.endsWith("/latest.json")).map((r) => r.host);
    assert.deepEqual(packageRequests.slice(-3), ["mirror-one.example", "mirror-two.example", "mirror-three.example"]);

    // Install: the position is saved, the layout switches, the program ends
    // with 0 and the new version's program starts.
    await pageValue(driver, `document.querySelector("[data-testid=update-action]").click(); return true;`);
    try {
      await waitFor(
        "installing",
        async () => (await statusText(driver)) === "正在启动安装程序，播放器即将退出并在安装完成后重启…",
        { timeoutMs: 5_000 },
      );
      saveShot("update-installing-default", main.id);
    } catch {
      // The program may already have gone: the shot is a bonus, the checks below are not.
    }
    const exit = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r(null), 60_000))]);
    assert.deepEqual(exit, { code: 0, signal: null });
    await waitFor("the new version started", () => existsSync(record), { timeoutMs: 20_000 });
    assert.equal(readlinkSync(join(root, "current")), `versions/${NEW_VERSION}`);
    assert.ok(
      existsSync(join(root, "versions", run(PROGRAM, ["--version"]), "bin", "qirvo-player")),
      "the previous version stays",
    );
  },
  { timeoutMs: 240_000 },
);

// An install killed midway (while it unpacks a 64 MiB release, or while the
// new program answers --version) leaves its private folder under versions/;
// the next start of the copy sweeps it, and `current` stays whole.
test(
  "the start sweeps what a killed install left",
  async () => {
    const release = makeRelease({ payload: 64 * 1024 * 1024 });
    const state = { manifest: release.manifest, packageHandler: [] };
    state.packageHandler[0] = (req, res) => {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": release.package.length });
      res.end(release.package);
    };
    const hosts = await releaseHosts(state);
    const sandbox = makeSandbox();
    const root = installPortable(sandbox);
    const program = join(root, "current", "bin", "qirvo-player");
    const current = readlinkSync(join(root, "current"));
    const incoming = () => readdirSync(join(root, "versions")).filter((n) => n.startsWith(".incoming-"));
    const probed = join(sandbox.dirs.root, "stub-probed");
    const moments = [
      // The new program's answer is held here too, so a kill that comes a
      // little late still lands before the switch.
      { what: "while it unpacks", env: { QIRVO_STUB_PROBED: probed }, reached: () => incoming().length > 0 },
      {
        what: "while the new program answers --version",
        env: { QIRVO_STUB_PROBED: probed },
        reached: () => existsSync(probed),
      },
    ];
    for (const moment of moments) {
      rmSync(probed, { force: true });
      const env = envFor(sandbox, hosts, release.publicLine, moment.env);
      const started = await startDriven(sandbox, { env, program });
      await started.driver.manage().setTimeouts({ script: 120_000 });
      await mainWindow(started.driver, started.programPid);
      // The check after start may hold the update state for a moment.
      await waitFor(
        "the release",
        async () =>
          (
            await inPage(
              started.driver,
              `return (await window["@infra/system-util"].app.checkUpdate()).update?.version;`,
            )
          ).v === NEW_VERSION,
        { timeoutMs: 30_000 },
      );
      // The check after start may still hold the update state: the download
      // is asked again until the state is free.
      await waitFor(
        "the downloaded release",
        async () =>
          (
            await inPage(
              started.driver,
              `try { await window["@infra/system-util"].app.downloadUpdate(a[0], () => {}); return "ok"; }
               catch (e) { return String(e?.message ?? e); }`,
              NEW_VERSION,
            )
          ).v === "ok",
        { timeoutMs: 60_000 },
      );
      await pageValue(
        started.driver,
        `window["@infra/system-util"].app.installUpdate(a[0]).catch(() => {}); return true;`,
        NEW_VERSION,
      );
      await waitFor(`the install ${moment.what}`, moment.reached, { timeoutMs: 60_000, intervalMs: 5 });
      started.program.child.kill("SIGKILL");
      await started.program.exited;
      await started.stop();
      assert.ok(incoming().length > 0, `${moment.what}: the killed install left its folder`);
      assert.equal(readlinkSync(join(root, "current")), current);

      // The next start sweeps it.
      const again = await startDriven(sandbox, { env: envFor(sandbox, hosts, release.publicLine), program });
      await waitFor(`${moment.what}: the folder swept`, () => incoming().length === 0, { timeoutMs: 60_000 });
      assert.equal(readlinkSync(join(root, "current")), current);
      assert.ok(existsSync(program));
      await again.stop();
    }
  },
  { timeoutMs: 300_000 },
);
