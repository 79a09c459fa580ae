// The two station directories of the main window, each loaded as its own
// module on first use and then kept for the page's life.
import type { DomesticDirectory } from "../domestic/remote";
import type { RadioBrowserDeps, RadioBrowserDirectory } from "./radio-browser";

export interface RadioDirectories {
  /** The world directory (Radio Browser). */
  world(): Promise<RadioBrowserDirectory>;
  /** The domestic directory (curated table and the music service's channels). */
  domestic(): Promise<DomesticDirectory>;
}

/** A promise made on the first call and kept unless it fails. */
function once<T>(make: () => Promise<T>): () => Promise<T> {
  let made: Promise<T> | null = null;
  return () => {
    if (!made) {
      const attempt = make();
      made = attempt;
      attempt.catch(() => {
        if (made === attempt) made = null;
      });
    }
    return made;
  };
}

export function createRadioDirectories(options: {
  kv: RadioBrowserDeps["kv"];
  storage?: RadioBrowserDeps["storage"];
  /** The music service's https origin; empty when this build has none. */
  musicOrigin: () => string | Promise<string>;
}): RadioDirectories {
  const request = once(async () => (await import("../net/radio-request")).requestRadioJson);
  return {
    world: once(async () => {
      const [{ RadioBrowserDirectory }, requestRadioJson] = await Promise.all([import("./radio-browser"), request()]);
      return new RadioBrowserDirectory({ request: requestRadioJson, kv: options.kv, storage: options.storage });
    }),
    domestic: once(async () => {
      const [{ createDomesticDirectory }, requestRadioJson, origin] = await Promise.all([
        import("../domestic/remote"),
        request(),
        options.musicOrigin(),
      ]);
      return createDomesticDirectory({ request: requestRadioJson, origin });
    }),
  };
}
