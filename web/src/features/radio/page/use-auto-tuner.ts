// The page's automatic tuner: after a drag or zoom it selects and plays the
// station under the crosshair, unless the lock holds the station or
// something floats open.
import { useEffect, useRef, useState } from "react";
import { AutoTuner, type TuningState } from "./auto-tune";

export interface TunerHooks {
  centerKey(): string | null;
  mayTune(): boolean;
  select(key: string): void;
  play(key: string): void;
}

/** The tuner reads `hooks` as they were at the last render. */
export function useAutoTuner(hooks: TunerHooks) {
  const [tuning, setTuning] = useState<TuningState>("idle");
  const [locked, setLocked] = useState(false);
  const latest = useRef(hooks);
  latest.current = hooks;
  const [tuner] = useState(
    () =>
      new AutoTuner({
        now: () => performance.now(),
        centerKey: () => latest.current.centerKey(),
        mayTune: () => latest.current.mayTune(),
        visible: () => !document.hidden,
        select: (key) => latest.current.select(key),
        play: (key) => latest.current.play(key),
        onState: setTuning,
      }),
  );
  useEffect(() => () => tuner.cancel(), [tuner]);

  const toggleLock = () => {
    const next = !locked;
    setLocked(next);
    tuner.setLocked(next);
  };

  return { tuner, tuning, locked, toggleLock };
}
