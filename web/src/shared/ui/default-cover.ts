// The cover shown for a track without artwork (or whose artwork fails to
// load): a note on a soft gradient, inline so that it never fails itself.
const SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#3b3f58"/><stop offset="1" stop-color="#1f2233"/></linearGradient></defs><rect width="120" height="120" fill="url(#g)"/><path d="M52 80V40l30-6v38" fill="none" stroke="#9aa3c7" stroke-width="5" stroke-linejoin="round"/><circle cx="45" cy="80" r="8" fill="#9aa3c7"/><circle cx="75" cy="72" r="8" fill="#9aa3c7"/></svg>`;

export const DEFAULT_COVER = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(SVG)}`;
