// What the online catalogue feature offers the main window's wiring.
export { SearchPage } from "./search-page";
export { DetailPage } from "./detail-page";
export { ToplistPage } from "./toplist-page";
export { ArtistPage } from "./artist-page";
export { RecommendSheetsPage } from "./recommend-sheets-page";
