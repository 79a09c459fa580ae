// The host's reading of `music-sheet.json`: it reads and parses the file while
// the page starts, answers the sheet list and a sheet's first rows in small
// calls, and hands the document over in parts of a few megabytes, each parsed
// on its own, so that the page's thread is never held for the whole document.
import { invokeCommand, type InvokeCommand } from "@/shared/infra/bridge";
import { takeParts } from "@/shared/infra/parted-reading";
import { errorText, serviceLog } from "@/shared/logger/renderer-logger";
import type { SheetFileOverview, SheetFileRows } from "../model/sheet-types";

export interface SheetFileReading {
  /** The sheet list and the starred sheets as stored; null when the host has no reading (the page reads the file itself). */
  overview(): Promise<SheetFileOverview | null>;
  /** A sheet's first `limit` songs; null for a sheet the reading lacks. */
  rows(sheetId: string, limit: number): Promise<SheetFileRows | null>;
  /** The whole document; undefined when the page must read the file itself. */
  document(): Promise<object | undefined>;
}

export function hostSheetFileReading(invoke: InvokeCommand = invokeCommand): SheetFileReading {
  let overview: Promise<SheetFileOverview | null> | null = null;
  const readOverview = () =>
    (overview ??= invoke("sheet_file_overview").then(
      (answer) => answer ?? null,
      (error: unknown) => {
        serviceLog.warn("[musicSheet] host reading unavailable", errorText(error));
        return null;
      },
    ));
  return {
    overview: readOverview,
    async rows(sheetId, limit) {
      return (await invoke("sheet_file_rows", { sheetId, limit })) ?? null;
    },
    async document() {
      const read = await readOverview();
      if (!read) return undefined;
      try {
        let doc: Record<string, unknown> | null = null;
        let relations: unknown[] = [];
        let items: Record<string, unknown> = {};
        await takeParts(
          read.reading,
          read.parts,
          (slice, index) => {
            if (index === 0) {
              if (!slice || typeof slice !== "object") return;
              doc = slice;
              relations = Array.isArray(slice.relations) ? (slice.relations as unknown[]) : [];
              items = (slice.items ?? {}) as Record<string, unknown>;
            } else if (Array.isArray(slice?.relations)) for (const r of slice.relations as unknown[]) relations.push(r);
            else if (slice?.items && typeof slice.items === "object") Object.assign(items, slice.items);
          },
          invoke,
        );
        return doc ?? undefined;
      } catch (error) {
        serviceLog.warn("[musicSheet] host reading failed; reading the file", errorText(error));
        return undefined;
      }
    },
  };
}
