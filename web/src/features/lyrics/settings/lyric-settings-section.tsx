// The settings page's "lyrics" tab: the desktop lyric window's switches, its
// font, size and colours. Every control writes one key through the settings
// client; the desktop lyric window follows the change live.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useSetting } from "@/shared/config/config-client";
import { globalContext } from "@/shared/infra/bridge";
import { Select, Toggle } from "@/shared/ui/controls";
import { SettingsCard, SettingsCardRow } from "@/shared/ui/settings-card";
import { fontFamilyOf, lyricFontSize } from "../desktop/lyric-style";
import { FONT_SIZE_MAX, FONT_SIZE_MIN } from "../desktop/lyric-toolbar";
import "./lyric-settings.css";

export const SWATCHES = ["#ffffff", "#34d399", "#a78bfa", "#f472b6", "#60a5fa", "#facc15", "#f97316"];

export type LocalFontRecord = {
  family: string;
  fullName: string;
  postscriptName: string;
  style: string;
};

/** One record per family, in the order the query answered; [] without the query. */
export async function queryFontFamilies(
  query: (() => Promise<LocalFontRecord[]>) | undefined = (
    globalThis as { queryLocalFonts?: () => Promise<LocalFontRecord[]> }
  ).queryLocalFonts,
): Promise<LocalFontRecord[]> {
  // WebKitGTK offers no local-font query: only the default font is offered.
  if (typeof query !== "function") return [];
  try {
    const fonts = await query();
    const byFamily = new Map<string, LocalFontRecord>();
    for (const f of fonts) {
      if (!byFamily.has(f.family)) {
        byFamily.set(f.family, {
          family: f.family,
          fullName: f.fullName,
          postscriptName: f.postscriptName,
          style: f.style,
        });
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
  const [stored, setStored] = useSetting("lyric.fontSize");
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
  const [enabled, setEnabled] = useSetting("lyric.enableDesktopLyric");
  const [autoMatch, setAutoMatch] = useSetting("lyric.autoMatch");
  const [onTop, setOnTop] = useSetting("lyric.alwaysOnTop");
  const [locked, setLocked] = useSetting("lyric.lockLyric");
  const [fontData, setFontData] = useSetting("lyric.fontData");
  const [fontColor, setFontColor] = useSetting("lyric.fontColor");
  const [strokeColor, setStrokeColor] = useSetting("lyric.strokeColor");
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
    <SettingsCard title={t("settings.section_name.lyric")} subtitle={t("settings.lyric.subtitle")}>
      <SettingsCardRow
        label={t("settings.lyric.enable_desktop_label")}
        description={t(wayland ? "settings.lyric.wayland_window_desc" : "settings.lyric.enable_desktop_desc")}
        control={<Toggle checked={enabled === true} onChange={setEnabled} />}
      />
      <SettingsCardRow
        label={t("settings.lyric.auto_match_label")}
        description={t("settings.lyric.auto_match_desc")}
        control={<Toggle checked={autoMatch === true} onChange={setAutoMatch} />}
      />
      <SettingsCardRow
        label={t("settings.lyric.always_on_top_label")}
        description={t("settings.lyric.always_on_top_desc")}
        control={<Toggle checked={!wayland && onTop === true} disabled={wayland} onChange={setOnTop} />}
      />
      <SettingsCardRow
        label={t("settings.lyric.lock_label")}
        description={t("settings.lyric.lock_desc")}
        control={<Toggle checked={!wayland && locked === true} disabled={wayland} onChange={setLocked} />}
      />
      <SettingsCardRow
        label={t("settings.lyric.font_label")}
        description={t("settings.lyric.font_desc")}
        control={
          <Select
            value={fontFamilyOf(fontData) ?? ""}
            options={[
              { value: "", label: t("settings.lyric.font_default") },
              ...fonts.map((font) => ({ value: font.family, label: font.family })),
            ]}
            onChange={(family) => setFontData(family ? (fonts.find((font) => font.family === family) ?? null) : null)}
          />
        }
      />
      <SettingsCardRow
        label={t("settings.lyric.font_size_label")}
        description={t("settings.lyric.font_size_desc")}
        control={<FontSizeStepper />}
      />
      <SettingsCardRow
        label={t("settings.lyric.font_color_label")}
        description={t("settings.lyric.font_color_desc")}
        control={<ColorPicker value={fontColor} onChange={setFontColor} />}
      />
      <SettingsCardRow
        label={t("settings.lyric.stroke_color_label")}
        description={t("settings.lyric.stroke_color_desc")}
        control={<ColorPicker value={strokeColor} onChange={setStrokeColor} />}
      />
    </SettingsCard>
  );
}
