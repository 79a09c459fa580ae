// A document the host has read and parsed keeps there in parts (each a JSON
// object of about half a megabyte), which the page takes one call at a time,
// so that no single parse holds its thread for the whole document.
import { invokeCommand, type InvokeCommand } from "./bridge";

/**
 * Hands every part of the host's reading to `lay`, in order, with one part in
 * flight while the one before is laid in. The host drops the reading once its
 * last part has been taken.
 */
export async function takeParts(
  reading: number,
  parts: number,
  lay: (part: Record<string, unknown> | null, index: number) => void,
  invoke: InvokeCommand = invokeCommand,
): Promise<void> {
  const part = (index: number) =>
    invoke("sheet_file_part", { reading, index }) as Promise<Record<string, unknown> | null>;
  let next = parts > 0 ? part(0) : null;
  for (let index = 0; next; index += 1) {
    const current = await next;
    next = index + 1 < parts ? part(index + 1) : null;
    lay(current, index);
  }
}
