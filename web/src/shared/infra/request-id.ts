// Ids for cancellable host requests (`http_request` and its cancel). The host
// keys in-flight requests by window and id, and a window keeps its label across
// reloads, so ids must not repeat after a reload either: a random prefix per
// page load plus a counter.
import { nanoid } from "nanoid";

const pageLoadPrefix = nanoid(12);
let counter = 0;

export function nextRequestId(): string {
  counter += 1;
  return pageLoadPrefix + "-" + counter.toString(36);
}
