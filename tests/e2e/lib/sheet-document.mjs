// A music sheet document written straight into a sandbox's data folder, in
// the stored format the sheet store reads (sheets, relations, items keyed by
// platform + U+0000 + id, starred): a user sheet "big" of `songs` generated
// songs, each with its full record, and an empty favourites sheet.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const BIG_SHEET_ID = "big";

export function sheetDocumentPath(sandbox) {
  return join(sandbox.dirs.config, "QirvoPlayer", "qirvo-player-data", "music-sheet.json");
}

export function song(i) {
  return {
    platform: i % 3 === 0 ? "本地" : "kw",
    id: String(100000 + i),
    title: "夜曲 Nocturne " + i,
    artist: "周杰伦 / Artist " + (i % 500),
    album: "十一月的萧邦 Album " + (i % 2000),
    duration: 180 + (i % 240),
    artwork: "https://img.example.invalid/star/albumcover/500/" + (i % 9000) + ".jpg",
    url: i % 3 === 0 ? undefined : "https://music.example.invalid/" + i + ".mp3",
  };
}

export function writeSheetDocument(sandbox, songs) {
  const now = 1_700_000_000_000;
  const sheet = (id, title, type, sortOrder) => ({
    id,
    title,
    artwork: null,
    description: null,
    type,
    folderPath: null,
    sortOrder,
    createdAt: now,
    updatedAt: now,
  });
  const items = {};
  const relations = [];
  for (let i = 0; i < songs; i++) {
    const item = song(i);
    items[`${item.platform}\u0000${item.id}`] = {
      platform: item.platform,
      id: item.id,
      title: item.title,
      artist: item.artist,
      album: item.album,
      duration: item.duration,
      artwork: item.artwork,
      raw: JSON.stringify(item),
    };
    relations.push({
      sheetId: BIG_SHEET_ID,
      platform: item.platform,
      musicId: item.id,
      sortOrder: i,
      addedAt: now + i,
    });
  }
  const document = {
    sheets: [
      sheet("favorite", "默认收藏", "user", -1),
      sheet("__play_queue__", "播放队列", "system", -999),
      sheet("__downloaded__", "已下载", "system", -998),
      sheet(BIG_SHEET_ID, "大歌单", "user", 0),
    ],
    relations,
    items,
    starred: [],
  };
  const file = sheetDocumentPath(sandbox);
  mkdirSync(join(file, ".."), { recursive: true });
  writeFileSync(file, JSON.stringify(document));
  return file;
}
