// The dialogs' animations. Their components (`m.*`, AnimatePresence) come with
// the page; the renderer and the animation features, most of the library's
// code, are fetched once the first screen has painted, so a window's start
// neither loads nor runs them. A dialog opened before they have come shows in
// its starting pose and animates as soon as they are in.
import { LazyMotion, type FeatureBundle } from "framer-motion";
import type { ReactNode } from "react";
import { afterNextPaint } from "./next-paint";

let loaded: FeatureBundle | null = null;
let loading: Promise<FeatureBundle> | null = null;

function loadMotionFeatures(): Promise<FeatureBundle> {
  // A failed fetch is tried again by the next dialog: without the features
  // a dialog would stay in its starting pose, unseen.
  loading ??= afterNextPaint()
    .then(() => import("./motion-features"))
    .then(
      (features) => (loaded = features.domMax),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
  return loading;
}

/** Gives the `m.*` components below it their animations: at once once loaded, else when they come. */
export function MotionFeatures({ children }: { children: ReactNode }) {
  return <LazyMotion features={loaded ?? loadMotionFeatures}>{children}</LazyMotion>;
}
