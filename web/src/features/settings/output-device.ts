// The playback section's output-device choice. WebKitGTK's audio element
// cannot choose its output device (no `setSinkId`), so in this program the
// unsupported branch applies: only the system default, disabled.

export type OutputDevice = {
  deviceId: string;
  label: string;
  groupId: string;
};

export interface DeviceChoice {
  value: string;
  /** A text key for the system default; the device's own text otherwise. */
  labelKey?: string;
  label?: string;
}

/** Output selection needs both a choosable sink and device enumeration. */
export function outputSelectionSupported(
  mediaPrototype: object = typeof HTMLMediaElement === "undefined" ? {} : HTMLMediaElement.prototype,
  mediaDevices: Partial<MediaDevices> | undefined = typeof navigator === "undefined"
    ? undefined
    : navigator.mediaDevices,
): boolean {
  return "setSinkId" in mediaPrototype && typeof mediaDevices?.enumerateDevices === "function";
}

/** The audio outputs of an enumeration, as the settings keep them. */
export function audioOutputs(
  devices: ReadonlyArray<Pick<MediaDeviceInfo, "kind" | "deviceId" | "label" | "groupId">>,
): OutputDevice[] {
  return devices
    .filter((device) => device.kind === "audiooutput")
    .map(({ deviceId, label, groupId }) => ({ deviceId, label, groupId }));
}

/** "default" first, then every device but the one the system calls "default". */
export function outputDeviceChoices(devices: readonly OutputDevice[]): DeviceChoice[] {
  return [
    { value: "default", labelKey: "settings.playback.system_default" },
    ...devices
      .filter((device) => device.deviceId !== "default")
      .map((device) => ({ value: device.deviceId, label: device.label || device.deviceId })),
  ];
}

/** The choice shown for the stored `playMusic.audioOutputDevice`. */
export function shownOutputDevice(stored: unknown): string {
  const id = (stored as Partial<OutputDevice> | null | undefined)?.deviceId;
  return typeof id === "string" && id.length > 0 ? id : "default";
}

/** What choosing `value` stores: the device object, or null for the system default. */
export function storedOutputDevice(value: string, devices: readonly OutputDevice[]): OutputDevice | null {
  if (value === "default") return null;
  return devices.find((device) => device.deviceId === value) ?? null;
}
