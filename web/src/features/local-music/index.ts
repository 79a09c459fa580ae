// What the local music feature offers the window's composition.
export { installLocalMusicBridge } from "./service/local-music-bridge";
export { LocalFilesPlugin } from "./source/local-files-plugin";
export { resolveLyric, type LyricLookupDeps } from "./matching/lyric-lookup";
export { trashLocalFiles } from "./client/local-file-trash";
