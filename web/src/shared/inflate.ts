// Inflating outside input without letting a small input grow into a large
// memory use: the compressed bytes go to the web view's decompression
// stream in small pieces, and the caller's check sees every piece of output
// as it comes, so a limit stops inflating at once.

/**
 * Compressed input handed to the decompressor at a time. The decompressor
 * turns each piece it is given into output at once, whatever the reader has
 * taken, and deflate expands at most about 1032 times: 8 KiB pieces keep what
 * one step can produce near 8 MiB, where a whole bomb given in one piece
 * would expand in memory before any limit is seen.
 */
export const INFLATE_PIECE = 8 * 1024;

/**
 * The inflated bytes of `compressed`, as the pieces the decompressor gave.
 * `check` gets the inflated size so far after every piece of output; when it
 * throws, inflating stops and the error is thrown. A corrupt input throws
 * the decompressor's error.
 */
export async function inflateChecked(
  compressed: Uint8Array,
  format: "gzip" | "deflate-raw",
  check: (inflated: number) => void,
): Promise<Uint8Array<ArrayBuffer>[]> {
  const stream = new DecompressionStream(format);
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader() as ReadableStreamDefaultReader<Uint8Array<ArrayBuffer>>;
  // Each write waits until the reader has taken the output of the previous
  // piece; once stopped, no further piece is written.
  let stopped = false;
  const feeding = (async () => {
    for (let at = 0; at < compressed.byteLength && !stopped; at += INFLATE_PIECE)
      await writer.write(compressed.subarray(at, at + INFLATE_PIECE) as Uint8Array<ArrayBuffer>);
    if (!stopped) await writer.close();
  })();
  feeding.catch(() => {});
  const parts: Uint8Array<ArrayBuffer>[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      check(size);
      parts.push(value);
    }
  } catch (error) {
    stopped = true;
    await Promise.all([reader.cancel().catch(() => {}), writer.abort().catch(() => {})]);
    throw error;
  }
  await feeding;
  return parts;
}
