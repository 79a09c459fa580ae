// An in-memory stand-in for the desktop shell's injected object, for unit
// tests of the service layer: commands answered by handlers given by the test,
// one event bus that delivers asynchronously, and listen confirmations the
// test can hold back.
import type { QirvoIpc, WindowLabel } from "../infra/ipc";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell extends QirvoIpc {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  commands: Map<string, Handler>;
  /** Number of host-side subscriptions per event. */
  listenerCount(event: string): number;
  /** While held, listen() does not resolve until release(). */
  holdListens(): void;
  releaseListens(): void;
}

export function installFakeShell(label: WindowLabel = "main"): FakeShell {
  const listeners = new Map<string, Map<number, (payload: unknown) => void>>();
  let nextId = 1;
  let held: Array<() => void> | null = null;
  const calls: FakeShell["calls"] = [];
  const commands = new Map<string, Handler>();

  const shell: FakeShell = {
    label,
    calls,
    commands,
    async invoke(cmd, args) {
      const record = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: record });
      const handler = commands.get(cmd);
      if (!handler) throw "command " + cmd + " not found";
      // a JSON round trip, as over the real bridge
      const answer = await handler(record);
      return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
    },
    listen(event, handler) {
      const id = nextId++;
      const register = () => {
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event)!.set(id, handler);
      };
      register();
      if (held) {
        return new Promise<number>((resolve) => held!.push(() => resolve(id)));
      }
      return Promise.resolve(id);
    },
    async unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    async emit(event, payload) {
      const text = JSON.stringify(payload ?? null);
      const targets = [...(listeners.get(event)?.values() ?? [])];
      setTimeout(() => {
        for (const target of targets) target(JSON.parse(text));
      }, 0);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    holdListens() {
      held = [];
    },
    releaseListens() {
      const pending = held ?? [];
      held = null;
      for (const resolve of pending) resolve();
    },
  };
  window.__QIRVO_IPC__ = shell;
  return shell;
}

export function removeFakeShell(): void {
  delete window.__QIRVO_IPC__;
}

/** Lets queued timers of 0 ms and microtasks run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 5));
}
