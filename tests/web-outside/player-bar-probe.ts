// The player bar alone for the layout check; window.showSong sets its song.
import { mountPlayerBar } from "@/features/player/bar/testing/bar-harness";

const { showSong } = await mountPlayerBar();
Object.assign(window, { showSong });
