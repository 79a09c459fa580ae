import { describe, expect, it } from "vitest";
import {
  formatSpeed,
  muteToggle,
  speedAfterWheel,
  speedAtFraction,
  speedFraction,
  speedToggle,
  trackFraction,
  volumeAfterWheel,
} from "./bar-model";

describe("speed and volume controls", () => {
  it.each([
    [2, "2x"],
    [1.5, "1.5x"],
    [1.25, "1.25x"],
    [0.25, "0.25x"],
    [3, "3x"],
  ])("formatSpeed(%s) = %s", (rate, text) => expect(formatSpeed(rate)).toBe(text));

  it.each([
    ["top of the slider", 1, 3],
    ["bottom", 0, 0.25],
    ["0.4 of the way, to the nearest 0.05", 0.4, 1.35],
    ["beyond the top", 1.4, 3],
  ])("speed slider %s", (_name, fraction, rate) => expect(speedAtFraction(fraction)).toBe(rate));

  it.each([
    [2.9, 1, 3],
    [1, 1, 1.25],
    [0.3, -1, 0.25],
    [1.07, 1, 1.3],
  ])("a wheel notch from %s (%s) gives %s", (rate, direction, next) =>
    expect(speedAfterWheel(rate, direction)).toBe(next),
  );

  it("the fill follows the rate, and a track gives its pointer fraction", () => {
    expect(speedFraction(0.25)).toBe(0);
    expect(speedFraction(3)).toBe(1);
    expect(trackFraction(150, { top: 100, bottom: 200, height: 100 })).toBe(0.5);
    expect(trackFraction(90, { top: 100, bottom: 200, height: 100 })).toBe(1);
    expect(trackFraction(250, { top: 100, bottom: 200, height: 100 })).toBe(0);
  });

  it.each([
    [0.99, 1, 1],
    [0.5, -1, 0.48],
    [0.01, -1, 0],
  ])("volume wheel from %s (%s) gives %s", (volume, direction, next) =>
    expect(volumeAfterWheel(volume, direction)).toBe(next),
  );

  it("muting at 0.6 and unmuting restores 0.6; after a drag to 0 the last muted volume comes back (1 with none)", () => {
    const muted = muteToggle(0.6, null);
    expect(muted).toEqual({ volume: 0, remembered: 0.6 });
    expect(muteToggle(0, muted.remembered).volume).toBe(0.6);
    expect(muteToggle(0, null).volume).toBe(1);
  });

  it("the speed button toggles between 1 and the remembered rate", () => {
    const toOne = speedToggle(1.5, null);
    expect(toOne).toEqual({ rate: 1, remembered: 1.5 });
    expect(speedToggle(1.005, toOne.remembered).rate).toBe(1.5);
    expect(speedToggle(1, null).rate).toBe(1);
  });
});
