// The desktop lyric window's page: one outlined line of the current lyric and
// a toolbar that shows while the pointer rests on the unlocked window.
import { useEffect, useRef, useState } from "react";
import { useSetting } from "@/shared/config/config-client";
import { globalContext } from "@/shared/infra/bridge";
import { usePageService } from "@/shared/services";
import { subscribeAppState } from "@/shared/sync/auxiliary";
import { DesktopLyricText } from "./desktop-lyric-text";
import { LyricToolbar } from "./lyric-toolbar";
import "./lyric-window.css";

const HOVER_DELAY_LOCKED_MS = 600;

export function LyricWindowApp() {
  const [lockSetting] = useSetting("lyric.lockLyric");
  const wayland = globalContext().wayland === true;
  const locked = !wayland && lockSetting === true;
  const [hovered, setHovered] = useState(false);
  const system = usePageService("system-util");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    subscribeAppState(["musicItem", "playerState", "currentLrc", "fullLyric", "progress"]);
  }, []);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  // A locked window lets every click through to the windows below.
  useEffect(() => {
    system?.ignoreMouseEvent(locked);
    cancelTimer();
    setHovered(false);
  }, [system, locked]);

  useEffect(() => {
    const leave = () => {
      cancelTimer();
      setHovered(false);
    };
    document.documentElement.addEventListener("mouseleave", leave);
    return () => {
      document.documentElement.removeEventListener("mouseleave", leave);
      cancelTimer();
    };
  }, []);

  const enter = () => {
    if (!locked) {
      setHovered(true);
      return;
    }
    if (timer.current === null) {
      timer.current = setTimeout(() => {
        timer.current = null;
        setHovered(true);
      }, HOVER_DELAY_LOCKED_MS);
    }
  };
  const leave = () => {
    cancelTimer();
    setHovered(false);
  };

  const classes = ["l-lyric-shell", locked ? "is-locked" : "is-unlocked"];
  if (hovered) classes.push("is-hovered");
  return (
    <div className={classes.join(" ")} onMouseEnter={enter} onMouseLeave={leave}>
      {!locked && <LyricToolbar visible={hovered} wayland={wayland} />}
      <DesktopLyricText />
    </div>
  );
}
