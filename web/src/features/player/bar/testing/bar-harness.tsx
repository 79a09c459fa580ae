// The player bar alone, with the main window's style sheets, for layout
// checks in a real browser; `showSong` puts a song into the bar as the player
// would.
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { installRuntimeBridges } from "@/shared/bootstrap";
import { i18nClient } from "@/shared/i18n/i18n-service";
import { providePageClients } from "@/shared/testing/page-clients";
import type { MusicItem } from "@/shared/music/records";
import { currentMusicAtom, playerStore } from "../../service/player-atoms";
import { PlayerBar } from "../player-bar";
import "@/shared/styles/tokens.css";
import "@/shared/styles/base.css";

export async function mountPlayerBar(): Promise<{ showSong: (item: MusicItem) => void }> {
  installRuntimeBridges();
  document.body.dataset.window = "main";
  await providePageClients();
  const root = document.createElement("div");
  document.body.appendChild(root);
  createRoot(root).render(
    <I18nextProvider i18n={i18nClient().instance}>
      <PlayerBar />
    </I18nextProvider>,
  );
  return { showSong: (item) => playerStore.set(currentMusicAtom, item as never) };
}
