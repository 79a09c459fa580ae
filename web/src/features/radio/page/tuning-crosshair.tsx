// The crosshair over the scene's centre: the station under the pointer and a
// line on the tuning (buffering, a failure, locked, browsing, settling, ready).
import { useTranslation } from "react-i18next";
import { cx } from "@/shared/ui/cx";
import type { TuningState } from "./auto-tune";
import { FAILURE_TEXT_KEYS } from "./page-parts";
import type { PageStation, PlaybackView, RadioMode } from "./page-sources";

export interface TuningCrosshairProps {
  hovered?: { station: { title: string; artist: string } };
  hidden: boolean;
  playback: PlaybackView<PageStation>;
  platform: string;
  mode: RadioMode;
  tuning: TuningState;
}

export function TuningCrosshair({ hovered, hidden, playback, platform, mode, tuning }: TuningCrosshairProps) {
  const { t } = useTranslation();
  const failureText =
    playback.station && playback.station.platform === platform && playback.state === "error" && playback.failure
      ? t(FAILURE_TEXT_KEYS[playback.failure])
      : null;
  const tuningText =
    playback.station && playback.station.platform === platform && playback.state === "buffering"
      ? t("radio.tuning_buffering")
      : (failureText ??
        (tuning === "locked"
          ? t("radio.tuning_locked")
          : tuning === "interacting"
            ? t("radio.tuning_browsing")
            : tuning === "settling"
              ? t("radio.tuning_settling")
              : mode === "domestic"
                ? t("radio.tuning_ready_globe")
                : t("radio.tuning_ready")));
  return (
    <div className="radio-crosshair" aria-hidden hidden={hidden}>
      {hovered ? (
        <div className="radio-crosshair__tooltip see-through">
          <strong>{hovered.station.title}</strong>
          <span>{hovered.station.artist}</span>
        </div>
      ) : null}
      <div className="radio-crosshair__ring" />
      <div className={cx("radio-crosshair__text", failureText && "is-error")} role="status">
        {tuningText}
      </div>
    </div>
  );
}
