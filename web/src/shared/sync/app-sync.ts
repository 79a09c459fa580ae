// The cross-window protocol: the main window publishes the player state, the
// lyric and mini-mode windows ask for it and send player commands back.
import { emitEvent, pageWindowLabel, subscribeEvent, subscribeEventConfirmed, type Unsubscribe } from "../infra/bridge";
import { callGuarded, reportListenerFailure } from "../infra/listeners";
import { requirePageService } from "../services";

export const APP_STATE_SYNC_EVENT = "ovane-app-state-sync";
export const APP_STATE_REQUEST_EVENT = "ovane-app-state-request";
export const APP_COMMAND_EVENT = "ovane-command";

export type AppStateKey =
  "musicItem" | "playerState" | "repeatMode" | "progress" | "currentLrc" | "fullLyric" | "isFavorite";
export type AppState = Partial<Record<AppStateKey, unknown>> & Record<string, unknown>;

export interface AppStateSyncMessage {
  v: 1;
  from: string;
  full: boolean;
  state: AppState;
}

export interface AppStateRequestMessage {
  v: 1;
  from: string;
}

export interface AppCommandMessage {
  v: 1;
  from: string;
  command: string;
  data?: unknown;
}

export type CommandHandler = (data: unknown, from: string) => void;
export type StateListener = (state: AppState, changed: AppState) => void;

export interface AppSyncService {
  syncAppState(state: AppState): void;
  syncAppStateTo(label: string, state: AppState): void;
  setSnapshotProvider(provider: () => AppState): void;
  onCommand(command: string, handler: CommandHandler): Unsubscribe;
  sendCommand(command: string, data?: unknown): void;
  onSubscribe(callback: (...args: unknown[]) => void): Unsubscribe;
}

export interface AppSyncAuxiliaryService {
  subscribeAppState(keys: readonly string[]): void;
  getAppState(): AppState;
  onStateChange(listener: StateListener): Unsubscribe;
  sendCommand(command: string, data?: unknown): void;
  onCommand(command: string, handler: CommandHandler): Unsubscribe;
}

function sendCommandFrom(from: string, command: string, data?: unknown): void {
  const message: AppCommandMessage = data === undefined ? { v: 1, from, command } : { v: 1, from, command, data };
  void emitEvent(APP_COMMAND_EVENT, message);
}

function onCommandFor(command: string, handler: CommandHandler, skipFrom?: string): Unsubscribe {
  return subscribeEvent(APP_COMMAND_EVENT, (payload) => {
    const message = payload as Partial<AppCommandMessage> | null;
    if (!message || message.command !== command) return;
    if (skipFrom !== undefined && message.from === skipFrom) return;
    try {
      handler(message.data, message.from as string);
    } catch (error) {
      console.error("[appSync] command handler error:", error);
      reportListenerFailure("[appSync] command handler error:", error);
    }
  });
}

export function shallowEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  return ka.every((key) => Object.prototype.hasOwnProperty.call(rb, key) && Object.is(ra[key], rb[key]));
}

export function createAppSyncService(label: string = pageWindowLabel): AppSyncService {
  let provider: (() => AppState) | null = null;
  let pending = false;

  const answer = () => {
    if (!provider) {
      pending = true;
      return;
    }
    pending = false;
    const message: AppStateSyncMessage = { v: 1, from: label, full: true, state: provider() };
    void emitEvent(APP_STATE_SYNC_EVENT, message);
  };
  subscribeEvent(APP_STATE_REQUEST_EVENT, answer);

  const sync = (state: AppState) => {
    const message: AppStateSyncMessage = { v: 1, from: label, full: false, state };
    void emitEvent(APP_STATE_SYNC_EVENT, message);
  };

  return {
    syncAppState: sync,
    syncAppStateTo: (_label, state) => sync(state),
    setSnapshotProvider(next) {
      provider = next;
      if (pending) answer();
    },
    onCommand: (command, handler) => onCommandFor(command, handler),
    sendCommand: (command, data) => sendCommandFrom(label, command, data),
    onSubscribe: () => () => {},
  };
}

export function createAppSyncAuxiliaryService(label: string = pageWindowLabel): AppSyncAuxiliaryService {
  const merged: AppState = {};
  const listeners = new Set<StateListener>();
  const subscribedKeys = new Set<string>();
  let listening = false;
  let pending = false;

  const request = () => {
    if (!listening) {
      pending = true;
      return;
    }
    pending = false;
    const message: AppStateRequestMessage = { v: 1, from: label };
    void emitEvent(APP_STATE_REQUEST_EVENT, message);
  };

  const { confirmed } = subscribeEventConfirmed(APP_STATE_SYNC_EVENT, (payload) => {
    const message = payload as Partial<AppStateSyncMessage> | null;
    if (!message || !message.state || message.from === label) return;
    const changed: AppState = {};
    let any = false;
    for (const [key, value] of Object.entries(message.state)) {
      if (!shallowEqual(merged[key], value)) {
        merged[key] = value;
        changed[key] = value;
        any = true;
      }
    }
    if (any) callGuarded(listeners, "[appSync] state listener error:", merged, changed);
  });
  void confirmed.then(() => {
    listening = true;
    if (pending || subscribedKeys.size > 0) request();
  });

  return {
    subscribeAppState(keys) {
      let missing = false;
      for (const key of keys) {
        subscribedKeys.add(key);
        if (!Object.prototype.hasOwnProperty.call(merged, key)) missing = true;
      }
      if (missing) request();
    },
    getAppState: () => merged,
    onStateChange(listener) {
      const entry: StateListener = (state, changed) => listener(state, changed);
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
    sendCommand: (command, data) => sendCommandFrom(label, command, data),
    onCommand: (command, handler) => onCommandFor(command, handler, label),
  };
}

/** The main window's facade; registrations through it last as long as the page. */
export class AppSyncClient {
  constructor(private readonly service: AppSyncService | undefined) {}

  syncAppState(state: AppState): void {
    this.service?.syncAppState(state);
  }
  syncAppStateTo(label: string, state: AppState): void {
    this.service?.syncAppStateTo(label, state);
  }
  setSnapshotProvider(provider: () => AppState): void {
    this.service?.setSnapshotProvider(provider);
  }
  sendCommand(command: string, data?: unknown): void {
    this.service?.sendCommand(command, data);
  }
  onCommand(command: string, handler: CommandHandler): void {
    this.service?.onCommand(command, handler);
  }
  onSubscribe(callback: (...args: unknown[]) => void): void {
    this.service?.onSubscribe(callback);
  }
}

/** The page's one `AppSyncClient`. */
export const appSyncClient = (): AppSyncClient => requirePageService("app-sync");
