// What the online catalogue feature offers the main window's wiring.
export { SearchPage } from "./SearchPage";
export { DetailPage } from "./DetailPage";
export { ToplistPage } from "./ToplistPage";
export { ArtistPage } from "./ArtistPage";
export { RecommendSheetsPage } from "./RecommendSheetsPage";
