// JSON.stringify for large documents without freezing the page: the outer
// lists and records are walked a member at a time, and the walk hands the
// page back its main thread whenever it has run for a slice of time. The text
// is the same as JSON.stringify's (no indentation).

/** Hands the main thread back for one turn of the event loop. */
export type Yielder = () => Promise<void>;

// A message to itself is a new task without a timer's clamping (nor a test's
// fake timers).
export const yieldTurn: Yielder = () =>
  new Promise((resolve) => {
    if (typeof MessageChannel === "undefined") {
      setTimeout(resolve, 0);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

export interface IncrementalOptions {
  /** Longest run between two yields, in ms. */
  sliceMs?: number;
  yieldNow?: Yielder;
  now?: () => number;
  /** The clock is read once per this many members: a small document never yields. */
  checkEvery?: number;
}

// Containers nested deeper than this are written in one piece: the size of a
// data file is in its outer lists and records.
const WALK_DEPTH = 3;

function walkable(value: unknown): value is Record<string, unknown> | unknown[] {
  if (value === null || typeof value !== "object") return false;
  if (typeof (value as { toJSON?: unknown }).toJSON === "function") return false;
  if (Array.isArray(value)) return true;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export async function stringifyIncrementally(value: unknown, options: IncrementalOptions = {}): Promise<string> {
  const sliceMs = options.sliceMs ?? 8;
  const yieldNow = options.yieldNow ?? yieldTurn;
  const now = options.now ?? (() => performance.now());
  const checkEvery = options.checkEvery ?? 1024;
  const parts: string[] = [];
  let sliceStart = now();
  let members = 0;

  async function pause(): Promise<void> {
    if (++members % checkEvery !== 0 || now() - sliceStart < sliceMs) return;
    await yieldNow();
    sliceStart = now();
  }

  // Appends the value's text; false when it has none (undefined, a function).
  async function write(v: unknown, depth: number): Promise<boolean> {
    if (depth >= WALK_DEPTH || !walkable(v)) {
      const text = JSON.stringify(v) as string | undefined;
      if (text === undefined) return false;
      parts.push(text);
      return true;
    }
    if (Array.isArray(v)) {
      parts.push("[");
      for (let i = 0; i < v.length; i++) {
        if (i > 0) parts.push(",");
        if (!(await write(v[i], depth + 1))) parts.push("null");
        await pause();
      }
      parts.push("]");
      return true;
    }
    parts.push("{");
    let first = true;
    for (const key of Object.keys(v)) {
      const mark = parts.length;
      parts.push(first ? JSON.stringify(key) + ":" : "," + JSON.stringify(key) + ":");
      if (await write(v[key], depth + 1)) first = false;
      else parts.length = mark;
      await pause();
    }
    parts.push("}");
    return true;
  }

  if (!(await write(value, 0))) return undefined as unknown as string;
  return parts.join("");
}
