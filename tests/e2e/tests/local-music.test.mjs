// The local music library in the real program: a folder is added, files are
// changed, added and deleted between scans, a folder on a tmpfs is unmounted
// (its songs stay), and a local song plays with its embedded cover and the
// .lrc lyric beside it. One program start serves every check.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { onCleanup, test, waitFor } from "../lib/harness.mjs";
import { inPage, makeSandbox, startDriven } from "../lib/program.mjs";

function ffmpeg(...args) {
  const r = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
}

// A tmpfs mounted for the test, or (where mounting is not allowed) a plain
// folder; `unplug` unmounts it, or empties the place the way an unmount leaves
// an empty mount point.
function removableFolder(path) {
  mkdirSync(path, { recursive: true });
  const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=8m", "tmpfs", path]).status === 0;
  onCleanup(() => mounted && spawnSync("umount", ["-l", path]));
  return {
    mounted,
    unplug() {
      if (mounted) assert.equal(spawnSync("umount", [path]).status, 0, "umount");
      else {
        rmSync(path, { recursive: true, force: true });
        mkdirSync(path);
      }
    },
  };
}

test(
  "the local library follows the disk, keeps an unplugged drive's songs, and plays a song with cover and lyric",
  async () => {
    const root = mkdtempSync(join(tmpdir(), "qirvo-local-"));
    onCleanup(() => rmSync(root, { recursive: true, force: true }));
    const music = join(root, "Music");
    mkdirSync(join(music, "Album"), { recursive: true });
    const tone = ["-f", "lavfi", "-i", "sine=frequency=440:duration=3"];
    ffmpeg("-f", "lavfi", "-i", "color=blue:s=64x64", "-frames:v", "1", join(root, "cover.png"));
    ffmpeg(
      ...tone,
      "-i",
      join(root, "cover.png"),
      "-map",
      "0",
      "-map",
      "1",
      "-c:a",
      "flac",
      "-c:v",
      "copy",
      "-disposition:v",
      "attached_pic",
      "-metadata",
      "title=晴天",
      "-metadata",
      "artist=歌手",
      join(music, "Album", "qingtian.flac"),
    );
    ffmpeg(...tone, "-c:a", "libmp3lame", "-metadata", "title=Second", join(music, "second.mp3"));
    ffmpeg(...tone, "-c:a", "libvorbis", join(music, "third.ogg"));
    writeFileSync(join(music, "Album", "qingtian.lrc"), "[00:00.50]故事的小黄花\n");
    writeFileSync(join(music, "notes.txt"), "not audio");
    const usb = join(root, "usb");
    const drive = removableFolder(usb);
    ffmpeg(...tone, "-c:a", "libmp3lame", join(usb, "on-usb.mp3"));

    const { driver } = await startDriven(makeSandbox());
    await waitFor(
      "the local music service",
      async () => (await inPage(driver, `return !!window["@infra/local-music"];`)).v,
    );
    const lib = (body, ...a) => inPage(driver, `const lib = window["@infra/local-music"];\n${body}`, ...a);
    const titles = async () => (await lib(`return (await lib.getAllMusicItems()).map((i) => i.title).sort();`)).v;

    const first = await lib(`return await lib.syncScanFolders(a[0]);`, [music, usb]);
    assert.equal(first.ok, true, JSON.stringify(first));
    assert.deepEqual([first.v.added, first.v.updated, first.v.removed], [4, 0, 0]);
    assert.deepEqual(await titles(), ["Second", "on-usb", "third", "晴天"]);

    // touch, add, delete between scans
    const later = new Date(Date.now() + 5_000);
    utimesSync(join(music, "third.ogg"), later, later);
    copyFileSync(join(music, "second.mp3"), join(music, "Album", "added.mp3"));
    rmSync(join(music, "second.mp3"));
    const second = await lib(`return await lib.syncScanFolders(a[0]);`, [music, usb]);
    assert.deepEqual([second.v.added, second.v.updated, second.v.removed, second.v.unchanged], [1, 1, 1, 2]);

    // the drive goes away: its song stays in the library
    drive.unplug();
    const third = await lib(`return await lib.syncScanFolders(a[0]);`, [music, usb]);
    assert.equal(third.v.removed, 0);
    assert.ok((await titles()).includes("on-usb"), `kept after ${drive.mounted ? "umount" : "an emptied mount point"}`);

    // the local song plays, with its embedded cover and the lyric beside it
    const song = (await lib(`return (await lib.getAllMusicItems()).find((i) => i.title === "晴天");`)).v;
    assert.equal(song.platform, "本地");
    const pm = (body, ...a) => inPage(driver, `const pm = window["@infra/plugin-manager"];\n${body}`, ...a);
    await waitFor(
      "the local source",
      async () => (await pm(`return (await pm.getAllPlugins()).some((p) => p.platform === "本地");`)).v,
    );
    const played = await pm(
      `
    const source = await pm.callPluginMethod({ platform: "本地", method: "getMediaSource", args: [a[0], "standard"] });
    const audio = new Audio();
    audio.src = URL.createObjectURL(await (await fetch(source.url)).blob());
    await audio.play();
    // Played past half a second, told by the element's own time updates.
    while (audio.currentTime <= 0.5) await new Promise((r) => audio.addEventListener("timeupdate", r, { once: true }));
    const t = audio.currentTime;
    audio.pause();
    return { url: source.url, t };`,
      song,
    );
    assert.equal(played.ok, true, JSON.stringify(played));
    assert.ok(played.v.t > 0.5, `played to ${played.v.t}`);
    const cover = await pm(
      `
    const info = await pm.callPluginMethod({ platform: "本地", method: "getMusicInfo", args: [a[0]] });
    const img = new Image();
    img.src = URL.createObjectURL(await (await fetch(info.artwork)).blob());
    await img.decode();
    return { artwork: info.artwork, width: img.naturalWidth };`,
      song,
    );
    assert.equal(cover.ok, true, JSON.stringify(cover));
    assert.equal(cover.v.width, 64);
    const lyric = await pm(`return await pm.getLyric(a[0]);`, song);
    assert.equal(lyric.ok, true, JSON.stringify(lyric));
    assert.match(lyric.v.rawLrc, /故事的小黄花/);
  },
  { timeoutMs: 120_000 },
);
