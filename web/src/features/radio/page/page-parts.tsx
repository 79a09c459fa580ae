// The explorer's floating parts: station lists (results, favourites,
// history), the station panel and the chip bar.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  ChevronLeft,
  ChevronRight,
  Lock,
  LockOpen,
  Pause,
  Play,
  SkipBack,
  SkipForward,
  Star,
  Trash2,
  Volume2,
  VolumeX,
  X,
} from "lucide-react";
import { Button, Chip } from "@/shared/ui/controls";
import { cx } from "@/shared/ui/cx";
import type { PageStation, PlaybackView, RadioFailureReason } from "./page-sources";

export const FAILURE_TEXT_KEYS: Record<RadioFailureReason, string> = {
  lookup: "radio.stream_lookup_failed",
  unavailable: "radio.stream_unavailable",
  timeout: "radio.stream_timeout",
  unreadable: "radio.stream_unreadable",
  network: "radio.play_failed",
};

export function StationList({
  stations,
  label,
  onChoose,
  onRemove,
  removeLabel,
  activeId,
}: {
  stations: readonly PageStation[];
  label: (station: PageStation) => string;
  onChoose: (station: PageStation) => void;
  onRemove?: (station: PageStation) => void;
  removeLabel?: string;
  activeId?: string;
}) {
  return (
    <ul className="radio-list">
      {stations.map((station) => (
        <li key={station.id} className={cx("radio-list__row", station.id === activeId && "is-active")}>
          <button type="button" className="radio-list__main" onClick={() => onChoose(station)}>
            <span className="radio-list__title">{station.title}</span>
            <span className="radio-list__meta">{label(station)}</span>
          </button>
          {onRemove ? (
            <Button
              variant="icon"
              size="sq"
              className="radio-list__remove"
              title={removeLabel}
              aria-label={`${removeLabel ?? ""} ${station.title}`}
              icon={<X />}
              onClick={() => onRemove(station)}
            />
          ) : null}
        </li>
      ))}
    </ul>
  );
}

export function FloatingPanel({
  className,
  title,
  onClose,
  children,
  headerExtra,
}: {
  className: string;
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  headerExtra?: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <section
      className={cx("radio-float see-through", className)}
      aria-label={typeof title === "string" ? title : undefined}
    >
      <header className="radio-float__head">
        <h2 className="radio-float__title">{title}</h2>
        {headerExtra}
        <Button
          variant="icon"
          size="sq"
          title={t("common.close")}
          aria-label={t("common.close")}
          icon={<X />}
          onClick={onClose}
        />
      </header>
      {children}
    </section>
  );
}

export function HistoryClearButton({ onClear, disabled }: { onClear: () => void; disabled: boolean }) {
  const { t } = useTranslation();
  return (
    <Button
      variant="icon"
      size="sq"
      disabled={disabled}
      title={t("radio.clear_directory_history")}
      aria-label={t("radio.clear_directory_history")}
      icon={<Trash2 />}
      onClick={onClear}
    />
  );
}

export interface StationPanelProps {
  station: PageStation | null;
  playback: PlaybackView<PageStation>;
  isCurrent: boolean;
  exact: boolean;
  place: string;
  family?: string;
  favorite: boolean;
  locked: boolean;
  onPlay: () => void;
  onPrevious: () => void;
  onNext: () => void;
  onFavorite: () => void;
  onLock: () => void;
  onVolume: (volume: number) => void;
  onMute: () => void;
}

export function StationPanel(props: StationPanelProps) {
  const { t } = useTranslation();
  const { station, playback, isCurrent, locked } = props;
  const playing = isCurrent && playback.state === "playing";
  const status =
    isCurrent && playback.state === "error" && playback.failure
      ? t(FAILURE_TEXT_KEYS[playback.failure])
      : isCurrent && playback.state === "buffering"
        ? t("radio.tuning_buffering")
        : playing
          ? t("radio.now_playing")
          : station
            ? t("radio.selected_station")
            : null;
  const facts = station
    ? [
        props.family,
        station.radioBrowser.codec,
        station.radioBrowser.bitrate > 0 ? `${station.radioBrowser.bitrate} kbps` : "",
      ]
        .filter(Boolean)
        .join(" · ")
    : "";
  const muted = playback.volume === 0;
  return (
    <section className="radio-station see-through" aria-label={t("radio.selected_station")}>
      <div
        className={cx(
          "radio-station__status",
          playing && "is-playing",
          isCurrent && playback.state === "error" && "is-error",
        )}
      >
        {playing ? <span className="radio-station__pulse" aria-hidden /> : null}
        {status ? <span>{status}</span> : null}
        {station && !props.exact ? <span className="radio-station__badge">{t("radio.estimated_location")}</span> : null}
      </div>
      <div className="radio-station__title" title={station?.title}>
        {station?.title ?? t("radio.no_station")}
      </div>
      <div className="radio-station__place">{props.place}</div>
      {facts ? <div className="radio-station__facts">{facts}</div> : null}
      <div className="radio-station__controls">
        <Button
          variant="icon"
          size="sq"
          title={t("radio.previous_station")}
          aria-label={t("radio.previous_station")}
          icon={<SkipBack />}
          onClick={props.onPrevious}
        />
        <Button
          variant="primary"
          size="sq"
          className="radio-station__play"
          disabled={!station}
          title={playing ? t("playback.pause") : t("playback.play")}
          aria-label={playing ? t("playback.pause") : t("playback.play")}
          icon={playing ? <Pause /> : <Play />}
          onClick={props.onPlay}
        />
        <Button
          variant="icon"
          size="sq"
          title={t("radio.next_station")}
          aria-label={t("radio.next_station")}
          icon={<SkipForward />}
          onClick={props.onNext}
        />
        <Button
          variant="icon"
          size="sq"
          disabled={!station}
          className={cx("radio-station__favorite", props.favorite && "is-active")}
          title={props.favorite ? t("radio.remove_favorite") : t("radio.add_favorite")}
          aria-label={props.favorite ? t("radio.remove_favorite") : t("radio.add_favorite")}
          aria-pressed={props.favorite}
          icon={<Star />}
          onClick={props.onFavorite}
        />
        <Button
          variant="icon"
          size="sq"
          className={cx("radio-station__lock", locked && "is-active")}
          title={locked ? t("radio.unlock_station") : t("radio.lock_station")}
          aria-label={locked ? t("radio.unlock_station") : t("radio.lock_station")}
          aria-pressed={locked}
          icon={locked ? <Lock /> : <LockOpen />}
          onClick={props.onLock}
        />
        <div className="radio-station__volume">
          <Button
            variant="icon"
            size="sq"
            title={muted ? t("playback.unmute") : t("playback.mute")}
            aria-label={muted ? t("playback.unmute") : t("playback.mute")}
            icon={muted ? <VolumeX /> : <Volume2 />}
            onClick={props.onMute}
          />
          <input
            type="range"
            className="radio-station__slider"
            min={0}
            max={1}
            step={0.01}
            value={playback.volume}
            style={{ "--value": playback.volume } as CSSProperties}
            aria-label={t("playback.volume")}
            onChange={(event) => props.onVolume(Number(event.target.value))}
          />
        </div>
      </div>
    </section>
  );
}

export interface ChipItem {
  key: string;
  label: string;
}

export function ChipBar({
  title,
  chips,
  active,
  onChoose,
}: {
  title: string;
  chips: readonly ChipItem[];
  active: string;
  onChoose: (key: string, chip: HTMLElement) => void;
}) {
  const { t } = useTranslation();
  const track = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  useEffect(() => {
    const element = track.current;
    if (!element) return;
    const measure = () => setOverflow(element.scrollWidth > element.clientWidth + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    // The wheel scrolls the bar sideways.
    const onWheel = (event: WheelEvent) => {
      if (element.scrollWidth <= element.clientWidth) return;
      event.preventDefault();
      element.scrollLeft += event.deltaY + event.deltaX;
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      observer.disconnect();
      element.removeEventListener("wheel", onWheel);
    };
  }, [chips]);
  const scroll = (direction: number) => {
    const element = track.current;
    if (element) element.scrollBy({ left: direction * Math.max(160, element.clientWidth * 0.6), behavior: "smooth" });
  };
  return (
    <nav className="radio-chips see-through" aria-label={t("radio.categories")}>
      <span className="radio-chips__title" title={t("radio.directory_hint")}>
        {title}
      </span>
      {overflow ? (
        <Button
          variant="icon"
          size="sq"
          className="radio-chips__arrow"
          aria-label={t("app.nav_back")}
          icon={<ChevronLeft />}
          onClick={() => scroll(-1)}
        />
      ) : null}
      <div ref={track} className="radio-chips__track">
        {chips.map((chip) => (
          <Chip
            key={chip.key}
            label={chip.label}
            active={chip.key === active}
            onClick={(event) => onChoose(chip.key, event.currentTarget)}
          />
        ))}
      </div>
      {overflow ? (
        <Button
          variant="icon"
          size="sq"
          className="radio-chips__arrow"
          aria-label={t("app.nav_forward")}
          icon={<ChevronRight />}
          onClick={() => scroll(1)}
        />
      ) : null}
    </nav>
  );
}
