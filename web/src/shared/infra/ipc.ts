// The object the desktop shell injects into each of its three application
// views, and only there: a plain browser, an iframe or a page on another origin
// never sees it. This is the one file that names it.
export type WindowLabel = "main" | "lyric" | "minimode";

export interface QirvoIpc {
  readonly label: WindowLabel;
  /**
   * Resolves with the command's answer (a JSON value; bytes as a Uint8Array);
   * rejects with the error text.
   */
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  /** Resolves with the listener id once the host confirmed the subscription. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  /** Reaches every window's listeners of the event (the emitter's own too). */
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __QIRVO_IPC__?: QirvoIpc;
  }
}

/** The shell's object at the moment of the call, or undefined outside the shell. */
export function shellIpc(): QirvoIpc | undefined {
  if (typeof window === "undefined") return undefined;
  const ipc = window.__QIRVO_IPC__;
  return ipc && typeof ipc.invoke === "function" ? ipc : undefined;
}

export function inDesktopShell(): boolean {
  return shellIpc() !== undefined;
}
