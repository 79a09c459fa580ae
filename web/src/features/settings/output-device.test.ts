import { describe, expect, it } from "vitest";
import {
  audioOutputs,
  outputDeviceChoices,
  outputSelectionSupported,
  shownOutputDevice,
  storedOutputDevice,
} from "./output-device";

const speakers = { kind: "audiooutput", deviceId: "spk", label: "Speakers", groupId: "g1" } as const;
const headset = { kind: "audiooutput", deviceId: "hs", label: "", groupId: "g2" } as const;
const systemDefault = { kind: "audiooutput", deviceId: "default", label: "Default", groupId: "g1" } as const;
const microphone = { kind: "audioinput", deviceId: "mic", label: "Mic", groupId: "g3" } as const;

describe("output device choice", () => {
  it("is supported only with a choosable sink and device enumeration", () => {
    const enumerate = { enumerateDevices: async () => [] };
    expect(outputSelectionSupported({ setSinkId() {} }, enumerate)).toBe(true);
    expect(outputSelectionSupported({}, enumerate)).toBe(false);
    expect(outputSelectionSupported({ setSinkId() {} }, undefined)).toBe(false);
  });

  it("lists the system default first, never the device the system calls default, and labels blank devices by id", () => {
    const devices = audioOutputs([systemDefault, speakers, microphone, headset]);
    expect(outputDeviceChoices(devices)).toEqual([
      { value: "default", labelKey: "settings.playback.system_default" },
      { value: "spk", label: "Speakers" },
      { value: "hs", label: "hs" },
    ]);
  });

  it("stores the device object, or null for the default; follows a device list that changes", () => {
    let devices = audioOutputs([speakers, headset]);
    const stored = storedOutputDevice("hs", devices);
    expect(stored).toEqual({ deviceId: "hs", label: "", groupId: "g2" });
    expect(shownOutputDevice(stored)).toBe("hs");
    expect(storedOutputDevice("default", devices)).toBeNull();
    expect(shownOutputDevice(null)).toBe("default");
    devices = audioOutputs([speakers]);
    expect(outputDeviceChoices(devices).map((choice) => choice.value)).toEqual(["default", "spk"]);
    expect(storedOutputDevice("hs", devices)).toBeNull();
  });
});
