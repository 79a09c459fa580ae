// A set of listeners where one that throws is reported and the rest still run.
export class ListenerSet<A extends unknown[]> {
  private readonly listeners = new Set<(...args: A) => void>();

  constructor(private readonly errorText: string) {}

  add(listener: (...args: A) => void): () => void {
    // A wrapper per registration, so the same function added twice is called
    // twice and each remover removes its own registration.
    const entry = (...args: A) => listener(...args);
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  get size(): number {
    return this.listeners.size;
  }

  clear(): void {
    this.listeners.clear();
  }

  /** Calls every listener in insertion order; a throwing one is logged, the next runs. */
  emit(...args: A): void {
    callGuarded(this.listeners, this.errorText, ...args);
  }
}

/** Calls each function of a snapshot of `listeners`; failures are logged and skipped. */
export function callGuarded<A extends unknown[]>(
  listeners: Iterable<(...args: A) => void>,
  errorText: string,
  ...args: A
): void {
  for (const listener of [...listeners]) {
    try {
      listener(...args);
    } catch (error) {
      console.error(errorText, error);
      reportListenerFailure(errorText, error);
    }
  }
}

type FailureSink = (context: string, error: unknown) => void;
let failureSink: FailureSink | undefined;

/** The logger plugs itself in here, so listener failures reach the diagnostics log. */
export function setListenerFailureSink(sink: FailureSink | undefined): void {
  failureSink = sink;
}

export function reportListenerFailure(context: string, error: unknown): void {
  try {
    failureSink?.(context, error);
  } catch {
    // The console line above already told the developer.
  }
}
