// "DesktopLyric": a screen with a stand and two lines of text, drawn like the
// lucide icons beside it. Sized by `size`, or by the font (1em) without one.
export function DesktopLyricIcon({ className, size }: { className?: string; size?: number }) {
  const extent = size ?? "1em";
  return (
    <svg
      className={className}
      viewBox="0 0 24 24"
      width={extent}
      height={extent}
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
    >
      <path d="M4 3h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" />
      <path d="M8 21h8M12 17v4" />
      <path d="M6 8h8M6 12h12" />
    </svg>
  );
}
