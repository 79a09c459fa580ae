// The plugin manager over an in-memory file system and stand-in workers (the
// real workers run in sandbox.test.ts and the end-to-end suite).
import { describe, expect, it, vi } from "vitest";
import { lxError } from "../model/failure";
import type { PlainDelegate } from "../model/protocol";
import type { BuiltinPluginRegistration } from "../model/types";
import { PluginManager, type ManagerEnvironment, type ScriptHost } from "./plugin-manager";

interface FakeScript {
  name: string;
  version?: string;
  srcUrl?: string;
  delegates: Array<Partial<PlainDelegate> & { platform: string }>;
  media?: Record<string, unknown>;
}

/** Script text a stand-in host understands: a header and the delegates as JSON. */
function script(s: FakeScript): string {
  return `/**\n * @name ${s.name}\n${s.version ? ` * @version ${s.version}\n` : ""} */\n//${JSON.stringify(s)}`;
}

function fakeEnv(
  options: {
    main?: boolean;
    files?: Record<string, string>;
    remote?: Record<string, string>;
    config?: Record<string, unknown>;
  } = {},
) {
  const files = new Map(Object.entries(options.files ?? {}));
  const config: Record<string, unknown> = { ...(options.config ?? {}) };
  const hosts: Array<{ terminated: boolean; running: boolean; busy: number; overMemory: boolean }> = [];
  const logged: Array<Record<string, unknown>> = [];
  /** The arguments each script call received. */
  const calls: unknown[][] = [];
  let active: string | undefined;
  const env: ManagerEnvironment = {
    isMainWindow: options.main ?? true,
    userDataFolder: async () => "/data",
    readText: async (path) => files.get(path) ?? null,
    writeText: async (path, text) => (files.set(path, text), true),
    readDir: async (path) =>
      [...files.keys()].filter((f) => f.startsWith(path + "/")).map((f) => f.slice(path.length + 1)),
    remove: async (path) => void files.delete(path),
    mkdir: async () => {},
    readConfig: async () => ({ ...config }),
    patchConfig: (patch) => Object.assign(config, patch),
    logDiagnostic: (_level, text) => void logged.push(JSON.parse(text)),
    httpGet: async (url) => {
      const key = url.replace(/[?&]_t=\d+/, "");
      const body = options.remote?.[key];
      if (body === undefined) return { statusCode: 404, body: "" };
      return { statusCode: 200, body };
    },
    startHost() {
      const state = { terminated: false, running: true, busy: 0, overMemory: false };
      hosts.push(state);
      let parsed: FakeScript;
      const host: ScriptHost = {
        async initialize(code) {
          parsed = JSON.parse(code.slice(code.indexOf("//") + 2));
          return parsed.delegates.map((d) => ({
            supportedMethod: ["getMediaSource"],
            srcUrl: parsed.srcUrl,
            version: parsed.version,
            ...d,
          }));
        },
        async callMethod(platform, method, args) {
          if (state.terminated) throw lxError("worker-stopped");
          calls.push(args);
          return { method, platform, args, ...(parsed.media ?? {}) };
        },
        takeUpdateAlert: () => undefined,
        terminate: () => void (state.terminated = true),
        get busyShare() {
          return state.busy;
        },
        get isStopped() {
          return state.terminated;
        },
        get isRunning() {
          return state.running && !state.terminated;
        },
        endOverMemory() {
          state.overMemory = true;
          state.running = false;
        },
      };
      return host;
    },
    readCache: () => null,
    writeCache: vi.fn(),
    setActiveGlobal: (hash) => void (active = hash),
    getActiveGlobal: () => active,
    getMatchedArtwork: async () => null,
    setMatchedArtwork: async () => {},
  };
  return { env, files, config, hosts, logged, calls };
}

const A = script({
  name: "甲",
  version: "1.0.0",
  delegates: [
    { platform: "甲-kw", lxSourceKey: "kw" },
    { platform: "甲-tx", lxSourceKey: "tx" },
  ],
  media: { url: "https://a/" },
});

describe("plugin manager", () => {
  it("loads every .js file, skips copies, orders and activates; the list cache reflects it", async () => {
    const { env, files, config } = fakeEnv({
      files: {
        "/data/qirvo-player-plugins/x.JS": A,
        "/data/qirvo-player-plugins/copy.js": A,
        "/data/qirvo-player-plugins/note.txt": "x",
        "/data/plugins/old.js": script({ name: "旧", delegates: [{ platform: "旧" }] }),
      },
    });
    const manager = new PluginManager(env);
    const list = await manager.getAllPlugins();
    expect(list.map((d) => d.platform).sort()).toEqual(["旧", "甲-kw", "甲-tx"]);
    expect(files.has("/data/plugins/old.js")).toBe(false);
    const meta = JSON.parse(files.get("/data/.plugin-meta.json")!);
    expect(
      Object.values(meta)
        .map((m) => (m as { order: number }).order)
        .sort(),
    ).toEqual([0, 1, 2]);
    expect(config["plugin.activeSourceHash"]).toBe(list[0].sourceHash);
    expect(JSON.parse(files.get("/data/.plugin-cache.json")!).plugins).toHaveLength(3);
  });

  it("over the memory bound: one running script per report, the busiest, then a pause", async () => {
    const named = (name: string) => script({ name, delegates: [{ platform: name }] });
    const { env, hosts } = fakeEnv();
    const manager = new PluginManager(env);
    for (const name of ["甲", "乙", "丙", "丁"]) await manager.installPluginFromCode(named(name));
    // 甲 was ended by a watchdog (it waits for its next call), 乙 removed; 丙 busier than 丁.
    Object.assign(hosts[0], { running: false, busy: 1 });
    Object.assign(hosts[1], { terminated: true, busy: 1 });
    Object.assign(hosts[2], { busy: 0.4 });
    Object.assign(hosts[3], { busy: 0.1 });
    const ended = () => hosts.map((h) => h.overMemory);
    manager.onScriptMemoryExceeded(100_000);
    expect(ended()).toEqual([false, false, true, false]);
    manager.onScriptMemoryExceeded(105_000);
    expect(ended()).toEqual([false, false, true, false]);
    manager.onScriptMemoryExceeded(111_000);
    expect(ended()).toEqual([false, false, true, true]);
  });

  it("install: twice refused, lower version refused, equal version replaces, http only when confirmed", async () => {
    // Known header names keep one display name across versions.
    const flower = script({ name: "野花🌷", version: "1.0.0", delegates: [{ platform: "花" }] });
    const { env, hosts } = fakeEnv({ remote: { "http://h/a.js": A } });
    const manager = new PluginManager(env);
    expect(await manager.installPluginFromCode(flower)).toEqual({ success: true });
    expect(await manager.installPluginFromCode(flower)).toEqual({
      success: false,
      message: "Plugin already installed",
    });
    const older = script({ name: "野花🌷", version: "0.9.0", delegates: [{ platform: "花" }] });
    expect(await manager.installPluginFromCode(older)).toEqual({
      success: false,
      message: "Existing version 1.0.0 > 0.9.0",
    });
    const same = script({ name: "野花🌷", version: "1.0.0", delegates: [{ platform: "甲二" }] });
    expect(await manager.installPluginFromCode(same)).toEqual({ success: true });
    expect((await manager.getAllPlugins()).map((d) => d.platform)).toEqual(["甲二"]);
    expect(hosts[0].terminated).toBe(true);
    expect(await manager.installPlugin("http://h/a.js")).toMatchObject({ success: false });
    expect(await manager.installPlugin("http://h/a.js", { allowInsecure: true })).toEqual({ success: true });
  });

  it("a script may not take a built-in platform name; built-in status comes from the entry", async () => {
    const local: BuiltinPluginRegistration = {
      platform: "本地",
      create: () => ({ platform: "本地", getMediaSource: () => ({ url: "asset://localhost/x" }) }),
    };
    const { env, calls } = fakeEnv();
    const manager = new PluginManager(env, [local]);
    await manager.installPluginFromCode(
      script({ name: "冒充", delegates: [{ platform: "本地", lxSourceKey: "kw" }, { platform: "radio-browser" }] }),
    );
    const list = await manager.getAllPlugins();
    expect(list.map((d) => d.platform)).toEqual(["本地", "冒充-kw", "冒充-radio-browser"]);
    expect(
      await manager.callPluginMethod({ platform: "本地", method: "getMediaSource", args: [{ id: "1" }, "standard"] }),
    ).toMatchObject({ url: "asset://localhost/x" });
    expect(await manager.uninstallPlugin("本地")).toEqual({
      success: false,
      message: "Cannot uninstall builtin plugin",
    });

    // A source under the local key is dropped, and the active script does not answer for "本地".
    await manager.installPluginFromCode(
      script({
        name: "接管",
        delegates: [
          { platform: "接管本地", lxSourceKey: "本地" },
          { platform: "接管-kw", lxSourceKey: "kw" },
        ],
      }),
    );
    expect(
      (await manager.getAllPlugins())
        .filter((d) => d.sourceName?.startsWith("接管"))
        .map((d) => [d.platform, d.lxSourceKey]),
    ).toEqual([["接管-kw", "kw"]]);
    expect(manager.findPluginByPlatform("本地")?.delegate.hash).toBe("本地");
    // What reaches a script: never a local song, never a file path.
    const hash = (await manager.getAllPlugins()).find((d) => d.platform === "接管-kw")!.hash;
    const song = { platform: "本地", id: "1", localPath: "/home/u/a.mp3" };
    await expect(
      manager.callPluginMethod({ hash, method: "getMediaSource", args: [song, "standard"] }),
    ).rejects.toMatchObject({ failure: { code: "invalid-request" } });
    await manager.callPluginMethod({
      hash,
      method: "getMediaSource",
      args: [{ platform: "kw", id: "2", localPath: "/home/u/b.mp3", raw: { localPath: "/x", n: 1 } }, "standard"],
    });
    expect(calls).toEqual([[{ platform: "kw", id: "2", raw: { n: 1 } }, "standard"]]);
  });

  it("script items lose localPath and non-http addresses; missing methods answer their defaults; disabled platforms still answer", async () => {
    const media = {
      data: [
        {
          id: 7,
          title: "x",
          localPath: "/etc/passwd",
          url: "file:///etc/passwd",
          qualities: { low: { url: "asset://localhost/a" }, high: { url: "https://ok/" } },
          $secret: 1,
        },
      ],
    };
    const { env } = fakeEnv();
    const manager = new PluginManager(env);
    await manager.installPluginFromCode(
      script({ name: "搜", delegates: [{ platform: "搜", supportedMethod: ["getMediaSource", "search"] }], media }),
    );
    const [d] = await manager.getAllPlugins();
    await manager.setPluginMeta(d.hash, { enabled: false });
    const found = (await manager.callPluginMethod({ platform: "搜", method: "search", args: ["k", 1, "music"] })) as {
      data: unknown[];
      isEnd: boolean;
    };
    expect(found.isEnd).toBe(true);
    expect(found.data).toEqual([{ id: "7", title: "x", platform: "搜", qualities: { high: { url: "https://ok/" } } }]);
    expect(await manager.callPluginMethod({ platform: "搜", method: "getTopLists" })).toEqual([]);
    await expect(manager.callPluginMethod({ platform: "无", method: "search" })).rejects.toMatchObject({
      failure: { code: "plugin-not-found" },
    });
  });

  it("updates: no update is unchanged not failed, http update addresses are refused, meta moves to the new version", async () => {
    const v1 = script({ name: "升", version: "1.0.0", srcUrl: "https://h/s.js", delegates: [{ platform: "升" }] });
    const v2 = script({ name: "升", version: "1.1.0", srcUrl: "https://h/s.js", delegates: [{ platform: "升" }] });
    const plain = script({ name: "明", version: "1.0.0", srcUrl: "http://h/p.js", delegates: [{ platform: "明" }] });
    const { env, config, logged } = fakeEnv({ remote: { "https://h/s.js": v1, "http://h/p.js": plain } });
    const manager = new PluginManager(env);
    await manager.installPluginFromCode(plain);
    await manager.installPluginFromCode(v1);
    const hash = (await manager.getAllPlugins()).find((d) => d.platform === "升")!.hash;
    await manager.setPluginMeta(hash, { enabled: false });
    expect(await manager.updateAllPlugins()).toEqual({ updated: 0, failed: 1 });
    expect(await manager.updatePlugin((await manager.getAllPlugins())[0].hash)).toEqual({
      success: false,
      message: "Plugin update address must use https",
    });
    const remote = fakeEnv({ remote: { "https://h/s.js": v2 } });
    Object.assign(env, { httpGet: remote.env.httpGet });
    expect(await manager.updatePlugin(hash)).toEqual({ success: true });
    const fresh = (await manager.getAllPlugins()).find((d) => d.platform === "升")!;
    expect(fresh.version).toBe("1.1.0");
    expect(logged.at(-1)).toEqual({
      event: "script-updated",
      from: hash.split(":")[0],
      to: fresh.sourceHash,
      srcUrl: "https://h/s.js",
    });
    expect((await manager.getAllPluginMeta())[fresh.hash]).toMatchObject({ enabled: false });
    expect(config["plugin.activeSourceHash"]).toBe(fresh.sourceHash);
    expect(await manager.uninstallPlugin(fresh.sourceHash)).toEqual({ success: true });
    expect(config["plugin.activeSourceHash"]).toBe((await manager.getAllPlugins())[0].sourceHash);
  });

  it("a settings change the meta file does not take rejects and leaves the settings as they were", async () => {
    const { env, files } = fakeEnv();
    const manager = new PluginManager(env);
    await manager.installPluginFromCode(A);
    const [kw, tx] = await manager.getAllPlugins();
    await manager.setPluginMeta(kw.hash, { enabled: true });
    const before = await manager.getAllPluginMeta();
    const stored = files.get("/data/.plugin-meta.json");
    env.writeText = async () => false;
    await expect(
      manager.batchSetPluginMeta([
        { hash: kw.hash, meta: { enabled: false } },
        { hash: tx.hash, meta: { order: 5 } },
      ]),
    ).rejects.toThrow();
    await expect(manager.setPluginMeta(kw.hash, { enabled: false })).rejects.toThrow();
    expect(await manager.getAllPluginMeta()).toEqual(before);
    expect(files.get("/data/.plugin-meta.json")).toBe(stored);
  });

  it("another window reads and starts workers on first use, and writes nothing", async () => {
    const { env, files, config, hosts } = fakeEnv({
      main: false,
      files: { "/data/qirvo-player-plugins/a.js": A, "/data/plugins/old.js": A },
    });
    const manager = new PluginManager(env);
    await new Promise((r) => setTimeout(r, 10));
    expect(hosts).toHaveLength(0);
    expect(
      await manager.callPluginMethod({ platform: "kw", method: "getMediaSource", args: [{ id: "1" }, "low"] }),
    ).toEqual({ url: "https://a/", quality: "low", headers: undefined, userAgent: undefined });
    expect(hosts).toHaveLength(1);
    expect(files.has("/data/.plugin-meta.json") || files.has("/data/.plugin-cache.json")).toBe(false);
    expect(files.has("/data/plugins/old.js")).toBe(true);
    expect(config).toEqual({});
    expect(await manager.installPluginFromCode(script({ name: "x", delegates: [{ platform: "x" }] }))).toMatchObject({
      success: false,
    });
  });
});
