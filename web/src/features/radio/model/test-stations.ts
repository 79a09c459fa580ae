// Small valid stations for the radio tests: `n` picks a distinct id.
import type { RadioStation } from "./station";

export function browserStation(n: number, patch: Partial<RadioStation> = {}): RadioStation {
  const hex = n.toString(16).padStart(12, "0");
  return {
    platform: "radio-browser",
    id: `00000000-0000-4000-8000-${hex}`,
    title: `World ${n}`,
    artist: "Germany · german",
    album: "MP3 · 128 kbps",
    radioBrowser: {
      country: "Germany",
      countryCode: "DE",
      language: "german",
      tags: ["pop"],
      codec: "MP3",
      bitrate: 128,
      clickCount: 10,
      clickTrend: 1,
      votes: 2,
      geoLat: 52.5,
      geoLong: 13.4,
    },
    ...patch,
  } as RadioStation;
}

export function domesticStation(n: number, patch: Partial<RadioStation> = {}): RadioStation {
  return {
    platform: "radio-domestic",
    id: `qtfm:${n}`,
    title: `国内 ${n}`,
    artist: "网络台",
    album: "",
    radioBrowser: {
      country: "网络台",
      countryCode: "CN",
      language: "",
      tags: ["pop"],
      codec: "",
      bitrate: 0,
      clickCount: 0,
      clickTrend: 0,
      votes: 0,
    },
    ...patch,
  } as RadioStation;
}
