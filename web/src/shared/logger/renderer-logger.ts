// The renderer's logger: each call goes to the console and, as one LogEntry,
// to the diagnostics log through "@infra/logger".
import { LogLevel, toText } from "../music/records";
import { requirePageService } from "../services";
import type { DiagnosticLogs, LoggerService } from "./logger-service";

export interface LogEntry {
  level: LogLevel;
  timestamp: string;
  source: "renderer";
  messages: string[];
}

const CONSOLE_WRITERS: Record<LogLevel, (...args: unknown[]) => void> = {
  [LogLevel.Debug]: (...args) => console.debug(...args),
  [LogLevel.Info]: (...args) => console.log(...args),
  [LogLevel.Warn]: (...args) => console.warn(...args),
  [LogLevel.Error]: (...args) => console.error(...args),
};

export function buildLogEntry(level: LogLevel, args: readonly unknown[]): LogEntry {
  return { level, timestamp: new Date().toISOString(), source: "renderer", messages: args.map(toText) };
}

export class RendererLogger {
  private readonly service: LoggerService | undefined;

  /** Takes "@infra/logger" once, from the window's composition. */
  constructor(service: LoggerService | undefined) {
    this.service = service;
  }

  debug(...args: unknown[]): void {
    this.write(LogLevel.Debug, args);
  }
  info(...args: unknown[]): void {
    this.write(LogLevel.Info, args);
  }
  log(...args: unknown[]): void {
    this.write(LogLevel.Info, args);
  }
  warn(...args: unknown[]): void {
    this.write(LogLevel.Warn, args);
  }
  error(...args: unknown[]): void {
    this.write(LogLevel.Error, args);
  }

  readLogs(): Promise<DiagnosticLogs> {
    if (!this.service) return Promise.reject(new Error("诊断日志仅在桌面应用中可用"));
    return this.service.readLogs();
  }

  clearLogs(): Promise<null> {
    if (!this.service) throw new Error("诊断日志仅在桌面应用中可用");
    return this.service.clearLogs();
  }

  private write(level: LogLevel, args: unknown[]): void {
    CONSOLE_WRITERS[level]("[renderer] [" + level.toUpperCase() + "]", ...args);
    try {
      this.service?.log(buildLogEntry(level, args));
    } catch {
      // The log never makes a caller fail.
    }
  }
}

// The service layer's own logger, handed over by the bootstrap as soon as it
// is installed; until then `serviceLog` writes to the console only.
let serviceLogger: LoggerService | undefined;

export function setServiceLogger(service: LoggerService | undefined): void {
  serviceLogger = service;
}

/**
 * For the service layer's own reports (store failures, listener errors): the
 * console and, once the bootstrap installed it, "@infra/logger", so modules
 * that load before the bootstrap can use it.
 */
export const serviceLog = {
  warn(...args: unknown[]): void {
    writeServiceEntry(LogLevel.Warn, args);
  },
  error(...args: unknown[]): void {
    writeServiceEntry(LogLevel.Error, args);
  },
  info(...args: unknown[]): void {
    writeServiceEntry(LogLevel.Info, args);
  },
};

function writeServiceEntry(level: LogLevel, args: unknown[]): void {
  CONSOLE_WRITERS[level]("[renderer] [" + level.toUpperCase() + "]", ...args);
  try {
    serviceLogger?.log(buildLogEntry(level, args));
  } catch {
    // as above
  }
}

/** Error objects keep their message in the log (their fields are not enumerable). */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return toText(error);
}

/** The page's one `RendererLogger`. */
export const rendererLogger = (): RendererLogger => requirePageService("renderer-logger");
