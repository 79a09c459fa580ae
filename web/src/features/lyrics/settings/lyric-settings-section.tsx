// The settings page's "lyrics" tab: the desktop lyric window's switches, its
// font, size and colours. Every control writes one key through the settings
// client; the desktop lyric window follows the change live.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAppConfig } from "@/shared/config/config-client";
import { globalContext } from "@/shared/infra/bridge";
import { FALLBACK_FONT_COLOR, FALLBACK_STROKE_COLOR, lyricFontSize } from "../desktop/lyric-style";
import { FONT_SIZE_MAX, FONT_SIZE_MIN } from "../desktop/lyric-toolbar";
import "./lyric-settings.css";

export const SWATCHES = ["#ffffff", "#34d399", "#a78bfa", "#f472b6", "#60a5fa", "#facc15", "#f97316"];

export interface LocalFontRecord {
  family: string;
  fullName: string;
  postscriptName: string;
  style: string;
}

/** One record per family, in the order the query answered; [] without the query. */
export async function queryFontFamilies(
  query: (() => Promise<LocalFontRecord[]>) | undefined = (globalThis as { queryLocalFonts?: () => Promise<LocalFontRecord[]> })
    .queryLocalFonts,
): Promise<LocalFontRecord[]> {
  // WebKitGTK offers no local-font query: only the default font is offered.
  if (typeof query !== "function") return [];
  try {
    const fonts = await query();
    const byFamily = new Map<string, LocalFontRecord>();
    for (const f of fonts) {
      if (!byFamily.has(f.family)) {
        byFamily.set(f.family, { family: f.family, fullName: f.fullName, postscriptName: f.postscriptName, style: f.style });
      }
    }
    return [...byFamily.values()];
  } catch {
    return [];
  }
}

/** The size a typed text commits: a number from 12 to 80, else none. */
export function typedFontSize(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= FONT_SIZE_MIN && value <= FONT_SIZE_MAX ? value : null;
}

function Switch({ checked, disabled, onChange, label }: { checked: boolean; disabled?: boolean; onChange: (v: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`lyric-settings__switch${checked ? " is-active" : ""}${disabled ? " is-disabled" : ""}`}
      onClick={() => onChange(!checked)}
    >
      <span className="lyric-settings__switch-knob" />
    </button>
  );
}

function Row({ label, desc, children }: { label: string; desc: string; children: React.ReactNode }) {
  return (
    <div className="lyric-settings__row">
      <div className="lyric-settings__text">
        <div className="lyric-settings__label">{label}</div>
        <div className="lyric-settings__desc">{desc}</div>
      </div>
      <div className="lyric-settings__control">{children}</div>
    </div>
  );
}

export function ColorPicker({ value, onChange }: { value: string; onChange: (color: string) => void }) {
  const [copy, setCopy] = useState(value);
  useEffect(() => setCopy(value), [value]);
  return (
    <div className="lyric-settings__colors">
      <input
        type="color"
        className="lyric-settings__color-input"
        value={copy}
        onChange={(e) => setCopy(e.target.value)}
        onBlur={() => copy !== value && onChange(copy)}
      />
      {SWATCHES.map((swatch) => (
        <button
          key={swatch}
          type="button"
          aria-label={swatch}
          className={`lyric-settings__swatch${swatch === value ? " is-selected" : ""}`}
          style={{ background: swatch }}
          onClick={() => onChange(swatch)}
        />
      ))}
    </div>
  );
}

function FontSizeStepper() {
  const [stored, setStored] = useAppConfig<number | null>("lyric.fontSize");
  const size = lyricFontSize(stored);
  const [text, setText] = useState(String(size));
  useEffect(() => setText(String(size)), [size]);
  const commit = () => {
    const typed = typedFontSize(text);
    if (typed === null) setText(String(size));
    else setStored(typed);
  };
  const step = (delta: number) => setStored(Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, size + delta)));
  return (
    <div className="lyric-settings__stepper">
      <button type="button" disabled={size <= FONT_SIZE_MIN} onClick={() => step(-1)}>
        −
      </button>
      <input
        inputMode="decimal"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
      />
      <button type="button" disabled={size >= FONT_SIZE_MAX} onClick={() => step(1)}>
        +
      </button>
    </div>
  );
}

export function LyricSettingsSection() {
  const { t } = useTranslation();
  const wayland = globalContext().wayland === true;
  const [enabled, setEnabled] = useAppConfig<boolean | null>("lyric.enableDesktopLyric");
  const [autoMatch, setAutoMatch] = useAppConfig<boolean | null>("lyric.autoMatch");
  const [onTop, setOnTop] = useAppConfig<boolean | null>("lyric.alwaysOnTop");
  const [locked, setLocked] = useAppConfig<boolean | null>("lyric.lockLyric");
  const [fontData, setFontData] = useAppConfig<LocalFontRecord | null>("lyric.fontData");
  const [fontColor, setFontColor] = useAppConfig<string | null>("lyric.fontColor");
  const [strokeColor, setStrokeColor] = useAppConfig<string | null>("lyric.strokeColor");
  const [fonts, setFonts] = useState<LocalFontRecord[]>([]);

  // Queried each time the section is shown; a late answer after it closed is dropped.
  useEffect(() => {
    let live = true;
    void queryFontFamilies().then((list) => live && setFonts(list));
    return () => {
      live = false;
    };
  }, []);

  return (
    <section className="lyric-settings">
      <header className="lyric-settings__header">
        <h2>{t("settings.section_name.lyric")}</h2>
        <p>{t("settings.lyric.subtitle")}</p>
      </header>
      <Row
        label={t("settings.lyric.enable_desktop_label")}
        desc={t(wayland ? "settings.lyric.wayland_window_desc" : "settings.lyric.enable_desktop_desc")}
      >
        <Switch label={t("settings.lyric.enable_desktop_label")} checked={enabled === true} onChange={setEnabled} />
      </Row>
      <Row label={t("settings.lyric.auto_match_label")} desc={t("settings.lyric.auto_match_desc")}>
        <Switch label={t("settings.lyric.auto_match_label")} checked={autoMatch === true} onChange={setAutoMatch} />
      </Row>
      <Row label={t("settings.lyric.always_on_top_label")} desc={t("settings.lyric.always_on_top_desc")}>
        <Switch label={t("settings.lyric.always_on_top_label")} checked={!wayland && onTop === true} disabled={wayland} onChange={setOnTop} />
      </Row>
      <Row label={t("settings.lyric.lock_label")} desc={t("settings.lyric.lock_desc")}>
        <Switch label={t("settings.lyric.lock_label")} checked={!wayland && locked === true} disabled={wayland} onChange={setLocked} />
      </Row>
      <Row label={t("settings.lyric.font_label")} desc={t("settings.lyric.font_desc")}>
        <select
          className="lyric-settings__select"
          value={fontData?.family ?? ""}
          onChange={(e) => setFontData(e.target.value ? (fonts.find((f) => f.family === e.target.value) ?? null) : null)}
        >
          <option value="">{t("settings.lyric.font_default")}</option>
          {fonts.map((f) => (
            <option key={f.family} value={f.family}>
              {f.family}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t("settings.lyric.font_size_label")} desc={t("settings.lyric.font_size_desc")}>
        <FontSizeStepper />
      </Row>
      <Row label={t("settings.lyric.font_color_label")} desc={t("settings.lyric.font_color_desc")}>
        <ColorPicker value={fontColor ?? FALLBACK_FONT_COLOR} onChange={setFontColor} />
      </Row>
      <Row label={t("settings.lyric.stroke_color_label")} desc={t("settings.lyric.stroke_color_desc")}>
        <ColorPicker value={strokeColor ?? FALLBACK_STROKE_COLOR} onChange={setStrokeColor} />
      </Row>
    </section>
  );
}
