// Size texts ("1.5 KB"), shared by the downloads page and the cache row of
// the general settings.
const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "0 B";
  let size = value;
  let unit = 0;
  while (size >= 1024 && unit < UNITS.length - 1) {
    size /= 1024;
    unit += 1;
  }
  return `${size.toFixed(1)} ${UNITS[unit]}`;
}
