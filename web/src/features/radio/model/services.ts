// The radio lists as in-page services of the main window: the window's
// composition builds them once; the radio page and the song widgets use them.
import type { LegacyRadioSource, RadioFavorites } from "./favorites";
import type { RadioHistory } from "./history";
import type { RadioDirectories } from "../directory/directories";
import type { StationStreams } from "../player/station-streams";

declare module "@/shared/services" {
  interface PageServiceMap {
    "radio-favorites": RadioFavorites;
    "radio-history": RadioHistory;
    "radio-directories": RadioDirectories;
    /** The stream lines of any station, shared by the main player and the radio page. */
    "radio-streams": StationStreams;
    /** The radio entries of the old music sheets, for the one-time move into the radio favourites. */
    "radio-legacy-favorites": LegacyRadioSource;
  }
}
