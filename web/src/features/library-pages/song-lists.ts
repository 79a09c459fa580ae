// The drag-sort order of the local sheet page.

/**
 * The order after dragging the rows at `dragged` (ascending indices) onto the
 * row at `target`: before the target when every dragged row came from below
 * it (dragging upward), after it otherwise; when the target itself was
 * dragged, the rows land at min(target, remaining length).
 */
export function reorderAfterDrag<T>(list: readonly T[], dragged: readonly number[], target: number): T[] {
  const draggedSet = new Set(dragged);
  const moving = dragged.filter((index) => index >= 0 && index < list.length).map((index) => list[index]);
  const rest = list.filter((_, index) => !draggedSet.has(index));
  if (moving.length === 0 || target < 0 || target >= list.length) return list.slice();
  let at: number;
  if (draggedSet.has(target)) at = Math.min(target, rest.length);
  else {
    const targetItem = list[target];
    const position = rest.indexOf(targetItem);
    at = dragged.every((index) => index > target) ? position : position + 1;
  }
  rest.splice(at, 0, ...moving);
  return rest;
}
