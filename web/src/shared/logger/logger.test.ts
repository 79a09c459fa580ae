// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLoggerService } from "./logger-service";
import { RendererLogger, type LogEntry } from "./renderer-logger";
import { installFakeShell, removeFakeShell, settle } from "../testing/fake-shell";

beforeEach(() => {
  for (const level of ["warn", "error", "log", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

/** A log_entry that answers only when the test lets it, to show the chain's order. */
function slowLogHost(fail = false) {
  const shell = installFakeShell();
  const lines: unknown[] = [];
  const gates: Array<() => void> = [];
  let inFlight = 0;
  let maxInFlight = 0;
  shell.commands.set("log_entry", ({ entry }) => {
    inFlight += 1;
    maxInFlight = Math.max(maxInFlight, inFlight);
    return new Promise((resolve, reject) =>
      gates.push(() => {
        inFlight -= 1;
        if (fail) reject("磁盘已满");
        else {
          lines.push(entry);
          resolve(null);
        }
      }),
    );
  });
  shell.commands.set("get_diagnostic_logs", () => ({
    path: "/logs/playback.log",
    content: lines.map((l) => JSON.stringify(l)).join("\n"),
  }));
  shell.commands.set("clear_diagnostic_logs", () => {
    lines.length = 0;
    return null;
  });
  const openGates = async () => {
    for (let i = 0; i < 20; i++) {
      await settle();
      while (gates.length) gates.shift()!();
    }
  };
  return { lines, openGates, maxInFlight: () => maxInFlight };
}

describe("@infra/logger", () => {
  it("writes one entry at a time, in call order", async () => {
    const host = slowLogHost();
    const logger = createLoggerService();
    logger.log("a");
    logger.log("b");
    logger.log("c");
    await host.openGates();
    expect(host.lines).toEqual(["a", "b", "c"]);
    expect(host.maxInFlight()).toBe(1);
  });

  it("warns once however many writes fail, and goes on writing", async () => {
    const host = slowLogHost(true);
    const logger = createLoggerService();
    logger.log(1);
    logger.log(2);
    logger.log(3);
    await host.openGates();
    expect(vi.mocked(console.warn).mock.calls.filter((c) => c[0] === "[OvaneLog] 诊断日志写入失败")).toHaveLength(1);
  });

  it("a read sees what was logged before it; an entry after a clear lands after it", async () => {
    const host = slowLogHost();
    const logger = createLoggerService();
    logger.log("before");
    const read = logger.readLogs();
    await host.openGates();
    expect((await read).content).toBe('"before"');
    const cleared = logger.clearLogs();
    logger.log("after");
    await host.openGates();
    await expect(cleared).resolves.toBeNull();
    expect(host.lines).toEqual(["after"]);
  });

  it("outside the shell: log is silent, readLogs rejects, clearLogs throws at once", async () => {
    const logger = createLoggerService();
    logger.log("x");
    expect(console.warn).not.toHaveBeenCalled();
    await expect(logger.readLogs()).rejects.toThrow("诊断日志仅在桌面应用中可用");
    expect(() => logger.clearLogs()).toThrow("诊断日志仅在桌面应用中可用");
  });
});

describe("RendererLogger", () => {
  it.each([
    ["warn", ["text", new Error("boom")], ["text", "{}"], "[renderer] [WARN]", "warn"],
    ["info", [{ a: 1 }, 2, null], ['{"a":1}', "2", "null"], "[renderer] [INFO]", "log"],
    ["debug", [undefined], ["undefined"], "[renderer] [DEBUG]", "debug"],
    ["error", [], [], "[renderer] [ERROR]", "error"],
  ] as const)("%s logs to the console and as one entry", (level, args, messages, tag, consoleMethod) => {
    const entries: LogEntry[] = [];
    const logger = new RendererLogger({
      log: (e) => entries.push(e as LogEntry),
      readLogs: vi.fn(),
      clearLogs: vi.fn(),
    });
    (logger[level] as (...a: unknown[]) => void)(...args);
    expect(console[consoleMethod]).toHaveBeenCalledWith(tag, ...args);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ level, source: "renderer", messages });
    expect(entries[0].timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Object.keys(entries[0])).toEqual(["level", "timestamp", "source", "messages"]);
  });

  it("never throws because of the log", () => {
    const logger = new RendererLogger({
      log: () => {
        throw new Error("x");
      },
      readLogs: vi.fn(),
      clearLogs: vi.fn(),
    });
    expect(() => logger.info("a")).not.toThrow();
  });
});
