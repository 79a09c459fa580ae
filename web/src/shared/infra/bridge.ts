// The page's only doors to the host: commands, the shared event bus, the
// window's label and the global context. Every other service goes through here.
import type { CommandAnswers, CommandArgs, CommandName } from "./command-list.generated";
import { shellIpc, type WindowLabel } from "./ipc";

export interface AppPaths {
  defaultDownloadPath: string;
  temp: string;
  userData: string;
  res: string;
}

export interface GlobalContext {
  appVersion: string;
  appPath: AppPaths;
  platform: string;
  wayland: boolean;
  isWin10OrAbove: boolean;
  /** Whether this build can update itself (a signing key and a release source). */
  updateConfigured: boolean;
  /** The theme store's catalogue mirror bases, comma-separated (a build setting; empty: none). */
  themeStoreBases: string;
  /** Configuration values of the automated tests' simulated services; only under automation. */
  serviceValues?: Record<string, string>;
}

declare global {
  interface Window {
    globalContext: GlobalContext;
  }
}

export type Unsubscribe = () => void;

function userAgentText(): string {
  return typeof navigator !== "undefined" && typeof navigator.userAgent === "string" ? navigator.userAgent : "";
}

function defaultPlatform(): string {
  const ua = userAgentText().toLowerCase();
  if (ua.includes("windows")) return "win32";
  if (ua.includes("macintosh")) return "darwin";
  return "linux";
}

export function defaultGlobalContext(): GlobalContext {
  const platform = defaultPlatform();
  return {
    // The version is the host's to tell: unknown until it answers.
    appVersion: "",
    appPath: { defaultDownloadPath: "", temp: "", userData: "", res: "" },
    platform,
    wayland: false,
    isWin10OrAbove: platform === "win32",
    updateConfigured: false,
    themeStoreBases: "",
  };
}

// ---- commands ----------------------------------------------------------------

export type { CommandName };

/** The argument list of a call of `N`: the object may be left out when every key is optional. */
export type CommandArgsParam<N extends CommandName> =
  Record<never, never> extends CommandArgs[N] ? [args?: CommandArgs[N]] : [args: CommandArgs[N]];

/**
 * What a call of `N` resolves to: the command's answer, or null outside the
 * desktop shell, where no command runs.
 */
export type CommandAnswer<N extends CommandName> = CommandAnswers[N] | null;

/** The form of `invokeCommand`, for code that takes it as a dependency. */
export type InvokeCommand = <N extends CommandName>(cmd: N, ...args: CommandArgsParam<N>) => Promise<CommandAnswer<N>>;

/** Calls a host command of the one command list, typed by the list's shapes. */
export function invokeCommand<N extends CommandName>(
  cmd: N,
  ...[args]: CommandArgsParam<N>
): Promise<CommandAnswer<N>> {
  const ipc = shellIpc();
  if (!ipc) {
    console.warn("[OvaneBridge] Environment is not Ovane, skip invoke: " + cmd, args);
    return Promise.resolve(null);
  }
  try {
    return ipc.invoke(cmd, args ?? {}) as Promise<CommandAnswer<N>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * A byte answer as bytes: the shell hands bytes over as a Uint8Array; a
 * stand-in host may still answer a list of numbers. Null for anything else.
 */
export function bytesAnswer(answer: unknown): Uint8Array | null {
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return null;
}

// ---- events ------------------------------------------------------------------

/**
 * Subscribes to a bus event. Resolves, once the host confirmed, to a function
 * that ends the subscription; never rejects.
 */
export async function listenEvent(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
  const ipc = shellIpc();
  if (!ipc) return async () => {};
  let id: number;
  try {
    id = await ipc.listen(event, handler);
  } catch (error) {
    console.error("[OvaneBridge] Failed to listen event " + event + ":", error);
    return async () => {};
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    try {
      await ipc.unlisten(event, id);
    } catch (error) {
      console.error("[OvaneBridge] Failed to unlisten event " + event + ":", error);
    }
  };
}

/**
 * The form the services hand to their callers: a remover that works at once,
 * also before the host confirmed the subscription. Until then the handler is
 * muted on this side, and the host subscription is ended as soon as it exists.
 */
export function subscribeEvent(event: string, handler: (payload: unknown) => void): Unsubscribe {
  return subscribeEventConfirmed(event, handler).unsubscribe;
}

/** Like `subscribeEvent`, and also resolves once the host confirmed. */
export function subscribeEventConfirmed(
  event: string,
  handler: (payload: unknown) => void,
): { unsubscribe: Unsubscribe; confirmed: Promise<void> } {
  let active = true;
  let unlisten: (() => Promise<void>) | undefined;
  const confirmed = listenEvent(event, (payload) => {
    if (active) handler(payload);
  }).then((stop) => {
    if (active) unlisten = stop;
    else void stop();
  });
  const unsubscribe = () => {
    if (!active) return;
    active = false;
    if (unlisten) void unlisten();
  };
  return { unsubscribe, confirmed };
}

export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  const ipc = shellIpc();
  if (!ipc) return;
  try {
    await ipc.emit(event, payload);
  } catch (error) {
    console.error("[OvaneBridge] Failed to emit event " + event + ":", error);
  }
}

// ---- window label ------------------------------------------------------------

export function currentWindowLabel(): WindowLabel | string {
  const label: unknown = shellIpc()?.label;
  return typeof label === "string" && label !== "" ? label : "main";
}

/** The label as read when the shared chunk loaded; the cross-window services keep it. */
export const pageWindowLabel: string = currentWindowLabel();

// ---- global context ----------------------------------------------------------

let resolveReady: () => void = () => {};
let readySettled = false;
const readyPromise = new Promise<void>((resolve) => {
  resolveReady = () => {
    if (readySettled) return;
    readySettled = true;
    resolve();
  };
});

if (typeof window !== "undefined") {
  window.globalContext = defaultGlobalContext();
  setTimeout(() => resolveReady(), 3000);
}

export function globalContextReady(): Promise<void> {
  return readyPromise;
}

/** The page's record; the defaults when there is no window object. */
export function globalContext(): GlobalContext {
  if (typeof window !== "undefined" && window.globalContext) return window.globalContext;
  return defaultGlobalContext();
}

/**
 * A configuration value of a service the automated tests simulate (a value
 * the program otherwise takes from its build); undefined in a normal start.
 */
export function serviceValue(key: string): string | undefined {
  const values = globalContext().serviceValues;
  if (!values || typeof values !== "object" || !Object.hasOwn(values, key)) return undefined;
  const value = values[key];
  return typeof value === "string" ? value : undefined;
}

export function installGlobalContext(): void {
  if (typeof window === "undefined") return;
  const record: GlobalContext = defaultGlobalContext();
  window.globalContext = record;
  invokeCommand("global_context_get").then(
    (answer) => {
      if (answer !== null && typeof answer === "object") {
        Object.assign(record, answer as Partial<GlobalContext>);
      }
      resolveReady();
    },
    () => resolveReady(),
  );
}
