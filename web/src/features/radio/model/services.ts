// The radio lists as in-page services of the main window: the window's
// composition builds them once; the radio page and the song widgets use them.
import type { RadioFavorites } from "./favorites";
import type { RadioHistory } from "./history";

declare module "@/shared/services" {
  interface PageServiceMap {
    "radio-favorites": RadioFavorites;
    "radio-history": RadioHistory;
  }
}
