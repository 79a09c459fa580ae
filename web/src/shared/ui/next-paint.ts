/** Resolves after the next frame was painted, or after 500 ms in a window that paints no frames. */
export const afterNextPaint = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 500);
    if (typeof requestAnimationFrame === "function")
      requestAnimationFrame(() => setTimeout(() => (clearTimeout(timer), resolve()), 0));
  });
