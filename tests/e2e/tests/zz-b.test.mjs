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
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, pageValue, PROGRAM, startDriven } from "../lib/program.mjs";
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

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: "utf8", ...options });
  assert.equal(r.status, 0, `${command} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout.trim();
}

// A minisign key pair, a stub program of NEW_VERSION that records its start,
// and its release made by scripts/package.sh.
function makeRelease() {
  const dir = mkdtempSync(join(tmpdir(), "qirvo-release-"));
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  run("minisign", ["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")]);
  const publicLine = readFileSync(join(dir, "key.pub"), "utf8").split("\n")[1].trim();
  const tree = join(dir, "tree");
  mkdirSync(join(tree, "bin"), { recursive: true });
  writeFileSync(
    join(tree, "bin", "qirvo-player"),
    `#!/bin/sh\nif [ "$1" = --version ]; then echo ${NEW_VERSION}; exit 0; fi\necho "started $*" >> "$QIRVO_STUB_RECORD"\n`,
  );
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
      await service.selectTheme(pack); ${frame} await new Promise((r) => setTimeout(r, 250)); return true;`,
      look,
    );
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
