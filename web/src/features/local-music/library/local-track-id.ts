// The library's id for a local file: two 32-bit FNV-style words over the
// path's UTF-16 code units, 16 lower-case hex digits.
export function localTrackId(path: string): string {
  let first = 2166136261 >>> 0;
  let second = 560337771 >>> 0;
  for (let i = 0; i < path.length; i++) {
    const unit = path.charCodeAt(i);
    first = Math.imul(first ^ unit, 16777619) >>> 0;
    second = Math.imul(second ^ unit, 2246822507) >>> 0;
  }
  return first.toString(16).padStart(8, "0") + second.toString(16).padStart(8, "0");
}
