// Fetching a whole media file into memory, for the routes that play from a
// `blob:` address. Reading stops at a fixed size: past it the fetch fails with
// `MediaTooLargeError` instead of growing the page until it runs out of memory.

/**
 * Largest file the in-memory routes take: a long lossless track fits, a whole
 * album image or a broken endless stream does not.
 */
export const MAX_IN_MEMORY_MEDIA_BYTES = 256 * 1024 * 1024;

export class MediaTooLargeError extends Error {
  constructor(readonly limit: number) {
    super(`media larger than ${limit} bytes`);
    this.name = "MediaTooLargeError";
  }
}

export class MediaFetchStatusError extends Error {
  constructor(readonly status: number) {
    super(`fetch status ${status}`);
    this.name = "MediaFetchStatusError";
  }
}

export interface MemoryFetchOptions {
  headers?: Record<string, string> | null;
  signal?: AbortSignal;
  maxBytes?: number;
  /** Called once the response head is in, before the body is read. */
  onResponse?: (status: number) => void;
}

export async function fetchMediaIntoMemory(url: string, options: MemoryFetchOptions = {}): Promise<Blob> {
  const limit = options.maxBytes ?? MAX_IN_MEMORY_MEDIA_BYTES;
  const response = await fetch(url, { headers: options.headers ?? undefined, signal: options.signal });
  options.onResponse?.(response.status);
  // Custom schemes may answer status 0 for a served file; only a real HTTP
  // failure status counts as one.
  if (response.status !== 0 && !response.ok) {
    void response.body?.cancel().catch(() => {});
    throw new MediaFetchStatusError(response.status);
  }
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > limit) {
    void response.body?.cancel().catch(() => {});
    throw new MediaTooLargeError(limit);
  }
  const type = response.headers.get("content-type") ?? "";
  if (!response.body) {
    const blob = await response.blob();
    if (blob.size > limit) throw new MediaTooLargeError(limit);
    return blob;
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => {});
      throw new MediaTooLargeError(limit);
    }
    chunks.push(value);
  }
  return new Blob(chunks as BlobPart[], type ? { type } : undefined);
}
