// "@infra/logger": the page's writer of the diagnostics log. Entries go to the
// host one after another, so one page's lines land in call order.
import { invokeCommand } from "../infra/bridge";
import { inDesktopShell } from "../infra/ipc";

export interface DiagnosticLogs {
  path: string;
  content: string;
}

export interface LoggerService {
  log(entry: unknown): void;
  readLogs(): Promise<DiagnosticLogs>;
  clearLogs(): Promise<null>;
}

const DESKTOP_ONLY = "诊断日志仅在桌面应用中可用";

export function createLoggerService(): LoggerService {
  let writeChain: Promise<void> = Promise.resolve();
  let warnedOnce = false;

  return {
    log(entry: unknown): void {
      if (!inDesktopShell()) return;
      writeChain = writeChain
        .then(() => invokeCommand("log_entry", { entry }))
        .then(
          () => undefined,
          () => {
            if (!warnedOnce) console.warn("[OvaneLog] 诊断日志写入失败");
            warnedOnce = true;
          },
        );
    },
    async readLogs(): Promise<DiagnosticLogs> {
      if (!inDesktopShell()) throw new Error(DESKTOP_ONLY);
      await writeChain;
      const logs = await invokeCommand("get_diagnostic_logs");
      if (!logs) throw new Error(DESKTOP_ONLY);
      return logs;
    },
    clearLogs(): Promise<null> {
      if (!inDesktopShell()) throw new Error(DESKTOP_ONLY);
      const clearStep = writeChain.then(() => invokeCommand("clear_diagnostic_logs"));
      writeChain = clearStep.then(
        () => undefined,
        () => undefined,
      );
      return clearStep;
    },
  };
}
