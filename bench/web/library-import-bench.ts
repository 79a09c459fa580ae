// The page-side entry of the library import benchmark: the LX playlist file
// reader and the legacy migration as the main window runs them, put on the
// window for the benchmark's driver.
import { parseLxPlaylistFile } from "@/features/library-import/lx-playlist";
import { migrateLegacyData } from "@/features/library-import/legacy-migration";

Object.assign(window, { __importBench: { parseLxPlaylistFile, migrateLegacyData } });
