// The plugin page and its dialogs in the real program, with our own sample
// scripts served by a simulated service over https (test CA) and plain http:
// installing by address (http only after consent), by the file dialog, by
// dropping files and by pasted text; dragging, switching, uninstalling,
// checking, the description's links, the plugins settings, a failing
// settings write, and the automatic update at the next start.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { test, waitFor } from "../lib/harness.mjs";
import { hostRoundTrip, inPage, makeSandbox, pageValue, pointerCounts, settle, startDriven } from "../lib/program.mjs";
import { makeTestCa, servicesEnv, startServiceFixture } from "../lib/services.mjs";
import { answerFileDialog, dragThrough, recordOpener, startDragSource } from "../lib/desktop.mjs";
import { mappedWindow, saveShot, windowInfo } from "../lib/x11.mjs";

const fixtures = await import(
  new URL("../../../web/src/features/plugins/testing/fixture-server.mjs", import.meta.url).href
);

const HOST = "scripts.example.org";
const ORIGIN = `https://${HOST}`;
const AUDIO = Buffer.concat([Buffer.from("ID3\x03\x00\x00\x00\x00\x00\x00", "latin1"), Buffer.alloc(2048, 0xff)]);

/** A script with links in its description and a version the fixture can raise. */
const describedScript = (version) => `/**
 * @name 说明音源
 * @version ${version}
 * @author 测试作者
 * @description 官网 [网站](${ORIGIN}/site) · [邮件](mailto:a@example.org) · [脚本](javascript:alert(1)) · [文件](file:///etc/passwd) ![图](${ORIGIN}/img.png)
 * @update_url ${ORIGIN}/scripts/described.js
 */
const { EVENT_NAMES, on, send } = globalThis.lx;
on(EVENT_NAMES.request, () => "${ORIGIN}/audio/tone.mp3");
${version !== "1.0.0" ? "" : `send(EVENT_NAMES.updateAlert, { log: "新版本 1.1.0：修复了播放地址", updateUrl: "${ORIGIN}/scripts/described.js" });`}
send(EVENT_NAMES.inited, { sources: { kw: { name: "说明酷我", type: "music", actions: ["musicUrl"] } } });
`;

async function startScripts(state) {
  const ca = makeTestCa([HOST]);
  const fixture = await startServiceFixture({
    tls: ca,
    hosts: {
      [HOST](req, res) {
        const url = new URL(req.url, ORIGIN);
        const path = url.pathname;
        if (path === "/scripts/described.js")
          return res.writeHead(200, { "content-type": "text/javascript" }).end(describedScript(state.version));
        if (path.startsWith("/scripts/")) {
          try {
            return res
              .writeHead(200, { "content-type": "text/javascript" })
              .end(fixtures.sampleScript(path.slice(9), ORIGIN));
          } catch {
            return res.writeHead(404).end();
          }
        }
        if (path === "/audio/tone.mp3")
          return res
            .writeHead(200, { "content-type": "audio/mpeg", "content-length": AUDIO.length })
            .end(req.method === "HEAD" ? undefined : AUDIO);
        if (path === "/page.html")
          return res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>x</title>");
        if (path === "/api/url")
          return res
            .writeHead(200, { "content-type": "application/json" })
            .end(JSON.stringify({ url: `${ORIGIN}/audio/tone.mp3?q=${url.searchParams.get("q")}` }));
        const status = /^\/status\/(\d{3})$/.exec(path);
        if (status) return res.writeHead(Number(status[1])).end("status");
        res.writeHead(404).end();
      },
    },
  });
  return { ca, fixture };
}

const here = dirname(fileURLToPath(import.meta.url));
const themeCss = (key) => readFileSync(join(here, `../../../web/src/shared/theme/builtin/${key}/index.css`), "utf8");
const LOOKS = [
  ["light", themeCss("light")],
  ["pure-black", themeCss("pure-black")],
  ["default", null],
];
const setLook = (ui, css) =>
  ui.page(
    `let s = document.getElementById("themepack-style");
  if (a[0] === null) { s && s.remove(); return true; }
  if (!s) { s = document.createElement("style"); s.id = "themepack-style"; document.head.appendChild(s); }
  s.textContent = a[0]; return true;`,
    css,
  );

const frame = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

function pageTools(driver) {
  const page = (body, ...a) => pageValue(driver, body, ...a);
  const tools = {
    page,
    go: (path) => page(`location.hash = "#" + a[0]; ${frame} return true;`, path),
    rows: () =>
      page(
        `return [...document.querySelectorAll(".p-plugins__row")].map((r) => r.querySelector(".p-plugins__name").textContent);`,
      ),
    click: (selector, text) =>
      waitFor(`"${text ?? selector}" to click`, () =>
        page(
          `const el = [...document.querySelectorAll(a[0])].reverse().find((e) => a[1] === null || e.textContent.trim() === a[1] || e.getAttribute("aria-label") === a[1]);
          if (!el || el.disabled) return false; el.click(); return true;`,
          selector,
          text ?? null,
        ),
      ),
    type: (selector, value) =>
      page(
        `const el = document.querySelector(a[0]);
        const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, "value").set.call(el, a[1]);
        el.dispatchEvent(new Event("input", { bubbles: true })); ${frame} return true;`,
        selector,
        value,
      ),
    toast: (text) =>
      waitFor(`the toast "${text}"`, () =>
        page(
          `return [...document.querySelectorAll(".toast")].map((t) => t.textContent).find((t) => t.includes(a[0])) ?? false;`,
          text,
        ),
      ),
    clearToasts: () =>
      page(`document.querySelectorAll(".toast__close").forEach((b) => b.click()); ${frame} return true;`),
    modal: () =>
      page(`return [...document.querySelectorAll("[role=dialog] .modal__title")].map((e) => e.textContent);`),
    closeModal: () =>
      page(
        `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })); ${frame} return true;`,
      ),
    async install(tab, fill) {
      await tools.go("/plugin-manager");
      await tools.click(".p-plugins__actions button", "安装插件");
      await waitFor("the install dialog", async () => (await tools.modal()).includes("安装插件"));
      await tools.click("[role=tab]", tab);
      await fill();
    },
  };
  return tools;
}

function metaFile(sandbox) {
  const found = execFileSync("find", [sandbox.dirs.root, "-name", ".plugin-meta.json"], { encoding: "utf8" })
    .trim()
    .split("\n")
    .filter(Boolean);
  return found[0];
}

test(
  "plugin page: install four ways, order, switch, uninstall, check, description, settings, update at the next start",
  async () => {
    const state = { version: "1.0.0" };
    const { ca, fixture } = await startScripts(state);
    const sandbox = makeSandbox();
    const opened = recordOpener(sandbox);
    const env = servicesEnv(sandbox, { hosts: { [HOST]: fixture.port }, ca: ca.caFile });
    const scriptFile = join(sandbox.dirs.home, "throwing-source.js");
    writeFileSync(scriptFile, fixtures.sampleScript("throwing-source.js", ORIGIN));
    let { driver, programPid, program } = await startDriven(sandbox, { env });
    const main = await mappedWindow("main", programPid);
    let ui = pageTools(driver);
    await waitFor("the plugin client", () => ui.page(`return !!window["@infra/plugin-manager"];`), {
      timeoutMs: 30_000,
    });

    // Empty page.
    await ui.go("/plugin-manager");
    await waitFor("the empty state", () =>
      ui.page(
        `return document.body.textContent.includes("尚未导入音源，请点击右上角「安装插件」导入本地或在线音源脚本");`,
      ),
    );
    await settle(driver);
    saveShot("plugins-page-empty", main.id);

    // An https address.
    await ui.install("网络链接", async () => {
      await settle(driver);
      saveShot("plugins-install-network", main.id);
      await ui.type(".p-plugin-install .input__field", `${ORIGIN}/scripts/described.js`);
      await ui.click(".modal__footer button", "安装");
    });
    await ui.toast("插件安装成功");
    assert.deepEqual(await ui.rows(), ["说明音源 v1.0.0"]);

    // A ".json" address is refused before any download.
    const before = fixture.requests.length;
    await ui.install("网络链接", async () => {
      await ui.type(".p-plugin-install .input__field", `${ORIGIN}/scripts/good-source.json`);
      await ui.click(".modal__footer button", "安装");
    });
    await ui.toast("插件链接需要以json或者js结尾");
    assert.equal(fixture.requests.length, before);

    // An http address: nothing when the consent is declined, installed after it is given.
    const httpAddress = `http://${HOST}/scripts/good-source.js`;
    await ui.type(".p-plugin-install .input__field", httpAddress);
    await ui.click(".modal__footer button", "安装");
    await waitFor("the http confirmation", async () => (await ui.modal()).includes("使用未加密的链接安装"));
    assert.ok(
      await ui.page(
        `return document.body.textContent.includes(a[0]) && document.body.textContent.includes("未加密");`,
        httpAddress,
      ),
    );
    await settle(driver);
    saveShot("plugins-install-http-confirm", main.id);
    await ui.click("[role=dialog] .modal__footer button", "取消");
    await waitFor("the confirmation closed", async () => !(await ui.modal()).includes("使用未加密的链接安装"));
    await hostRoundTrip(driver);
    assert.equal(
      fixture.requests.filter((r) => r.path.startsWith("/scripts/good-source.js")).length,
      0,
      "nothing downloaded when declined",
    );
    await ui.click(".p-plugin-install .modal__footer button", "安装");
    await waitFor("the http confirmation again", async () => (await ui.modal()).includes("使用未加密的链接安装"));
    await ui.click("[role=dialog] .modal__footer button", "安装");
    await ui.toast("插件安装成功");
    assert.ok(fixture.requests.some((r) => r.path.startsWith("/scripts/good-source.js") && !r.tls));
    await waitFor("two rows", async () => (await ui.rows()).length === 2);

    // Dropping: a .txt is refused, a .js installs.
    await ui.install("本地安装", async () => {
      await settle(driver);
      saveShot("plugins-install-local", main.id);
    });
    const drop = (name, text) =>
      ui.page(
        `const dt = new DataTransfer(); dt.items.add(new File([a[1]], a[0], { type: a[0].endsWith(".js") ? "" : "text/plain" }));
    document.querySelector(".p-plugin-install__drop").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true })); return true;`,
        name,
        text,
      );
    await ui.clearToasts();
    await drop("notes.txt", fixtures.sampleScript("check-source.js", ORIGIN));
    await ui.toast("插件链接需要以json或者js结尾");
    assert.equal((await ui.rows()).length, 2);
    await drop("CHECK.JS", fixtures.sampleScript("check-source.js", ORIGIN));
    await ui.toast("插件安装成功");
    await waitFor("three rows", async () => (await ui.rows()).length === 3);

    // Pasted text.
    await ui.install("粘贴代码", async () => {
      await ui.type(".p-plugin-install__code", fixtures.sampleScript("update-source.js", ORIGIN));
      await settle(driver);
      saveShot("plugins-install-code", main.id);
      await ui.click(".modal__footer button", "安装");
    });
    await ui.toast("插件安装成功");
    await waitFor("four rows", async () => (await ui.rows()).length === 4);

    // The file dialog.
    await ui.install("本地安装", () => ui.click(".p-plugin-install__drop"));
    const chooser = await waitFor("the file dialog", () => {
      try {
        return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^选择插件$"], { encoding: "utf8" })
          .trim()
          .split("\n")[0];
      } catch {
        return null;
      }
    });
    await answerFileDialog(chooser, scriptFile);
    await ui.toast("插件安装成功");
    await waitFor("five rows", async () => (await ui.rows()).length === 5);
    await ui.clearToasts();

    // The newest script is the active one and listed first; drag the third row to the top.
    const rowsBefore = await ui.rows();
    const handle = (i) =>
      ui.page(
        `const r = document.querySelectorAll(".p-plugins__handle")[a[0]].getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
        i,
      );
    const [x3, y3] = await handle(2);
    const [, y1] = await handle(0);
    const win = windowInfo(main.id);
    const steps = Array.from({ length: 9 }, (_, step) => ({
      x: win.x + x3,
      y: Math.round(win.y + y3 + ((y1 - 20 - y3) * step) / 8),
    }));
    await dragThrough(steps, await pointerCounts(driver));
    await settle(driver);
    saveShot("plugins-page-dragging", main.id);
    execFileSync("xdotool", ["mouseup", "1"]);
    // The active source stays first; the dragged row comes before the others.
    const meta = await waitFor("the new order stored", () => {
      const text = existsSync(metaFile(sandbox) ?? "") ? readFileSync(metaFile(sandbox), "utf8") : "{}";
      const orders = [...new Set(Object.values(JSON.parse(text)).map((m) => m.order))].sort((a, b) => a - b);
      return orders.slice(0, 3).join() === "0,10,20" && JSON.parse(text);
    });
    const groups = await ui.page(
      `return window["@infra/plugin-manager"].getAllPlugins().then((l) => l.filter((d) => d.platform !== "本地").map((d) => [d.sourceName, d.hash]));`,
    );
    const orderOf = (name) => Math.min(...groups.filter(([n]) => n === name).map(([, h]) => meta[h].order));
    assert.deepEqual(
      [rowsBefore[2], rowsBefore[0], rowsBefore[1]].map(orderOf),
      [0, 10, 20],
      "rows 3, 1, 2 after the drag",
    );

    // Switch the described source on: it alone is enabled.
    await ui.clearToasts();
    const described = await ui.page(
      `return [...document.querySelectorAll(".p-plugins__row")].findIndex((r) => r.textContent.includes("说明音源"));`,
    );
    await ui.page(
      `document.querySelectorAll(".p-plugins__row")[a[0]].querySelector("[role=switch]").click(); return true;`,
      described,
    );
    await ui.toast("已使用音源：说明音源 v1.0.0，其他音源已禁用");
    await waitFor(
      "the described source first and in use",
      async () =>
        (await ui.rows())[0] === "说明音源 v1.0.0" &&
        ui.page(`return document.querySelector(".p-plugins__row").textContent.includes("使用中");`),
    );
    const enabledNow = JSON.parse(readFileSync(metaFile(sandbox), "utf8"));
    for (const [name, hash] of groups) assert.equal(enabledNow[hash].enabled, name === "说明音源 v1.0.0", name);

    // Check every source.
    await ui.click(".p-plugins__actions button", "检测");
    const summary = await ui.toast("检测完成");
    assert.match(summary, /检测完成：\d+ 个可用，\d+ 个不可用，\d+ 个无法检测/);
    const titles = await ui.page(`return [...document.querySelectorAll(".p-plugins__platform")].map((b) => b.title);`);
    for (const expected of [
      "检测网易：不可用（服务返回 HTTP 404）",
      "检测QQ：不可用（播放地址未返回有效音频响应）",
      "说明酷我：可用",
    ]) {
      assert.ok(titles.includes(expected), `${expected} in ${JSON.stringify(titles)}`);
    }
    await settle(driver);
    saveShot("plugins-page-checked", main.id);
    await ui.clearToasts();
    for (const [look, css] of LOOKS) {
      await setLook(ui, css);
      await settle(driver);
      saveShot(`plugins-page-${look}`, main.id);
      await ui.click(".p-plugins__actions button", "安装插件");
      await settle(driver);
      saveShot(`plugins-install-${look}`, main.id);
      await ui.closeModal();
    }

    // The description: only the https link reaches the opener, no image is requested.
    await ui.clearToasts();
    await ui.page(`document.querySelector(".p-plugins__row .p-plugins__help").click(); return true;`);
    await waitFor("the description", () => ui.page(`return !!document.querySelector(".p-plugin-description a");`));
    await settle(driver);
    saveShot("plugins-description", main.id);
    const hrefBefore = await ui.page(`return location.href;`);
    await ui.page(
      `for (const a of document.querySelectorAll(".p-plugin-description a")) a.click(); ${frame} return true;`,
    );
    await hostRoundTrip(driver); // every link handed on or refused
    await waitFor("the opener to run", () => opened().length > 0);
    assert.deepEqual(opened(), [`${ORIGIN}/site`]);
    assert.equal(await ui.page(`return location.href;`), hrefBefore, "the window did not navigate");
    assert.equal(fixture.requests.filter((r) => r.path === "/img.png").length, 0, "no image requested");
    await ui.click("[role=dialog] .modal__footer button", "确认");

    // Uninstall, after confirming.
    const last = (await ui.rows()).at(-1);
    await ui.page(
      `[...document.querySelectorAll(".p-plugins__row")].at(-1).querySelector(".btn--danger").click(); return true;`,
    );
    await waitFor("the uninstall confirmation", async () => (await ui.modal()).includes("卸载音源"));
    assert.ok(await ui.page(`return document.body.textContent.includes("确定要卸载音源「" + a[0] + "」吗？");`, last));
    await ui.click("[role=dialog] .modal__footer button", "确认卸载");
    await ui.toast(`已成功卸载音源：${last}`);
    await waitFor("four rows", async () => (await ui.rows()).length === 4);

    // A settings write that fails: the switch comes back and the page says so.
    const metaPath = metaFile(sandbox);
    const activeBefore = await ui.page(
      `return document.querySelector(".p-plugins__row [role=switch]").getAttribute("aria-checked");`,
    );
    rmSync(metaPath);
    mkdirSync(metaPath);
    await ui.clearToasts();
    await ui.page(
      `document.querySelectorAll(".p-plugins__row")[1].querySelector("[role=switch]").click(); return true;`,
    );
    await ui.toast("音源状态保存失败，请重试");
    assert.equal(
      await ui.page(`return document.querySelector(".p-plugins__row [role=switch]").getAttribute("aria-checked");`),
      activeBefore,
    );
    assert.equal((await ui.rows())[0], "说明音源 v1.0.0");
    rmSync(metaPath, { recursive: true });

    // The plugins settings: both switches write their keys.
    await ui.go("/setting");
    await ui.click("[role=tab]", "插件");
    await waitFor("the plugin settings", () =>
      ui.page(
        `return document.body.textContent.includes("自动更新插件") && document.body.textContent.includes("启用后会在启动时检查插件更新");`,
      ),
    );
    await settle(driver);
    saveShot("plugins-settings", main.id);
    await ui.page(
      `document.querySelectorAll(".settings-row [role=switch], [role=switch]").forEach((s) => s.click()); return true;`,
    );
    const config = await waitFor("both keys stored", async () => {
      const c = await ui.page(`return await window.__QIRVO_IPC__.invoke("app_config_sync");`);
      return c["plugin.autoUpdatePlugin"] === true && c["plugin.notCheckPluginVersion"] === true && c;
    });
    assert.equal(config["plugin.autoUpdatePlugin"], true);

    // The next start: the update notice, then the update to 1.1.0.
    state.version = "1.1.0";
    await ui.page(`setTimeout(() => window.__QIRVO_IPC__.invoke("exit_app"), 200); return true;`);
    await program.exited;
    ({ driver, programPid, program } = await startDriven(sandbox, { env }));
    ui = pageTools(driver);
    const notice = await waitFor(
      "the update notice",
      () =>
        ui.page(
          `return [...document.querySelectorAll(".toast")].map((t) => t.textContent).find((t) => t.includes("有更新说明")) ?? false;`,
        ),
      { timeoutMs: 60_000 },
    );
    assert.match(notice, /「说明音源 v1\.0\.0」有更新说明/);
    assert.match(notice, /新版本 1\.1\.0：修复了播放地址/);
    await waitFor(
      "the updated script",
      async () => {
        if (!(await ui.page(`return location.hash;`)).startsWith("#/plugin-manager")) await ui.go("/plugin-manager");
        return (await ui.rows()).includes("说明音源 v1.1.0");
      },
      { timeoutMs: 60_000 },
    ).catch(async (error) => {
      const list = await ui.page(
        `return (await window["@infra/plugin-manager"].getAllPlugins()).map((d) => [d.sourceName, d.version, d.srcUrl]);`,
      );
      const rows = await ui.rows();
      const client = await ui.page(`return document.body.innerText.slice(0, 600);`);
      throw new Error(
        `${error.message}\n${JSON.stringify(rows)}\n${client}\n${JSON.stringify(list)}\n${JSON.stringify(fixture.requests.map((r) => r.path))}`,
      );
    });
  },
  { timeoutMs: 300_000 },
);

test(
  "plugin page: a script dragged from a file manager installs like a chosen one; a text file is refused",
  async () => {
    const sandbox = makeSandbox();
    const folder = join(sandbox.dirs.home, "脚本 下载");
    mkdirSync(folder, { recursive: true });
    const scriptFile = join(folder, "拖放 音源.js");
    writeFileSync(scriptFile, fixtures.sampleScript("good-source.js", ORIGIN));
    const textFile = join(folder, "notes.txt");
    writeFileSync(textFile, fixtures.sampleScript("check-source.js", ORIGIN));
    const { driver, programPid } = await startDriven(sandbox);
    const main = await mappedWindow("main", programPid);
    const ui = pageTools(driver);
    await waitFor("the plugin client", () => ui.page(`return !!window["@infra/plugin-manager"];`), {
      timeoutMs: 30_000,
    });
    await ui.install("本地安装", async () => {});
    const zone = async () => {
      const [x, y] = await ui.page(
        `const r = document.querySelector(".p-plugin-install__drop").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
      );
      const win = windowInfo(main.id);
      return [win.x + x, win.y + y];
    };
    // The file manager's windows sit at the screen's left edge, over the main window's sidebar.
    const fileUri = (path) => pathToFileURL(path).href;

    // A text file: the zone refuses it and nothing is installed.
    const text = await startDragSource(10, 300, [fileUri(textFile)]);
    await text.dragTo(...(await zone()));
    assert.match(await text.ended(), /^dropped/);
    await ui.toast("插件链接需要以json或者js结尾");
    assert.deepEqual(await ui.rows(), []);
    await ui.clearToasts();

    // The script: installed from its file.
    const script = await startDragSource(10, 420, [fileUri(scriptFile)]);
    await script.dragTo(...(await zone()));
    assert.match(await script.ended(), /^dropped/);
    await ui.toast("插件安装成功");
    await waitFor("the dropped script's row", async () => (await ui.rows()).length === 1);
    await waitFor("the page at rest", () =>
      ui.page(`return document.getAnimations().every((a) => a.playState !== "running")`),
    );
    saveShot("plugins-installed-by-real-drop", main.id);
  },
  { timeoutMs: 120_000 },
);
