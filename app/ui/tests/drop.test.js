import { describe, expect, it } from "vitest";
import { $, click, drop, native, settle, startPage, text } from "./page.js";

const REFUSAL = "Drop audio files (mp3, wav, flac, m4a, ogg).";

describe("drop filter", () => {
  it.each([
    ["only a txt file", ["/home/u/notes.txt"], null],
    ["a capital MP3 with a txt file", ["/home/u/SONG.MP3", "/home/u/notes.txt"], ["/home/u/SONG.MP3"]],
    ["an aac file", ["/home/u/clip.aac"], ["/home/u/clip.aac"]],
    ["every accepted extension, in order", ["/a.ogg", "/b.Wav", "/c.flac", "/d.m4a"], ["/a.ogg", "/b.Wav", "/c.flac", "/d.m4a"]],
    ["a dot only in a folder name", ["/home/u/album.mp3/track"], null],
    ["a dot in a folder and an extension in the name", ["/home/u/v1.2/track.flac"], ["/home/u/v1.2/track.flac"]],
    ["no dot anywhere", ["/home/u/mp3"], null],
    ["a path that is an extension", ["wav"], ["wav"]],
    ["a file ending in a dot", ["/home/u/song."], null],
    ["no paths at all", [], null],
  ])("%s", async (_, paths, sent) => {
    await startPage();
    await drop(paths);
    const calls = native.calls("split_files");
    if (sent === null) {
      expect(calls).toHaveLength(0);
      expect(text(".notice-text")).toBe(REFUSAL);
    } else {
      expect(calls.map((call) => call.args.paths)).toEqual([sent]);
      expect($(".notice")).toBeNull();
    }
  });

  it("clears an earlier notice when files are added", async () => {
    await startPage();
    await drop(["/x.txt"]);
    expect(text(".notice-text")).toBe(REFUSAL);
    await drop(["/x.wav"]);
    expect($(".notice")).toBeNull();
  });

  it("dismisses the notice with ×", async () => {
    await startPage();
    await drop(["/x.txt"]);
    await click(".dismiss");
    expect($(".notice")).toBeNull();
  });
});

describe("drag over the window", () => {
  it.each([
    ["enter", false],
    ["over", true],
    ["leave", false],
    ["drop", false],
  ])("%s leaves the drag-over mark %s", async (type, marked) => {
    await startPage();
    native.drag("over");
    await settle();
    native.drag(type, type === "drop" ? ["/a.wav"] : []);
    await settle();
    expect($("main").classList.contains("drag-over")).toBe(marked);
  });
});

describe("open dialog", () => {
  it("asks for several audio files and adds them without filtering again", async () => {
    await startPage((n) => n.answer("framework:open_dialog", ["/a.mp3", "/b.weird"]));
    await click(".dropzone");
    expect(native.calls("framework:open_dialog")[0].args.options).toEqual({
      multiple: true,
      filters: [{ name: "Audio", extensions: ["mp3", "wav", "flac", "m4a", "aac", "ogg"] }],
    });
    expect(native.calls("split_files").map((call) => call.args.paths)).toEqual([["/a.mp3", "/b.weird"]]);
  });

  it.each([
    ["one path", "/a.mp3", [["/a.mp3"]]],
    ["cancelled", null, []],
    ["an empty list", [], []],
  ])("%s", async (_, answer, sent) => {
    await startPage((n) => n.answer("framework:open_dialog", answer));
    await click(".dropzone");
    expect(native.calls("split_files").map((call) => call.args.paths)).toEqual(sent);
  });

  it("is also behind + Add songs", async () => {
    await startPage((n) => n.answer("framework:open_dialog", "/a.mp3"));
    await drop(["/first.wav"]);
    await click("+ Add songs");
    expect(native.calls("split_files").map((call) => call.args.paths)).toEqual([["/first.wav"], ["/a.mp3"]]);
  });
});
