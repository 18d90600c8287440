// File names whose bytes are not UTF-8 arrive as page text, with U+10FE00 + byte for each such byte:
// the page shows them readably and hands the exact text back to every command and to the players.
import { describe, expect, it, vi } from "vitest";
import { $$, buttonNamed, cards, click, drop, fire, native, startPage, text } from "./page.js";

const E9 = "\u{10FEE9}"; // the byte E9 of a Latin-1 "é"
const FF = "\u{10FEFF}";
const SONG = `/m/caf${E9}.wav`;
const JOB = `/out/d${FF}ta/job-1`;
const STEMS = [
  { name: "drums", path: `${JOB}/drums.wav` },
  { name: "vocals", path: `${JOB}/vocals.wav` },
];

async function doneJob() {
  await drop([SONG]);
  await fire("rezaz:start", { id: 1 });
  await fire("rezaz:result", { id: 1, ok: true, cancelled: false, rezaz: STEMS, error: null });
}

describe("names that are not UTF-8", () => {
  it("are sent exactly as they arrived and shown with U+FFFD", async () => {
    await startPage();
    await doneJob();
    expect(native.calls("split_files").map((call) => call.args.paths)).toEqual([[SONG]]);
    expect(cards()).toEqual([{ name: "caf\uFFFD.wav", status: "done", failed: false }]);
    expect($$(".job-name")[0].getAttribute("title")).toBe("/m/caf\uFFFD.wav");
    expect($$(".stem-row audio").map((player) => player.getAttribute("src"))).toEqual(
      STEMS.map((stem) => `http://127.0.0.1:1/token${stem.path}`));
  });

  it("go back unchanged to the save dialog and export_stem", async () => {
    const dest = `/home/u/${FF}.wav`;
    await startPage((n) => n.answer("framework:save_dialog", dest));
    await doneJob();
    await click(buttonNamed("Save…", $$(".stem-row")[1]));
    expect(native.calls("framework:save_dialog")[0].args.options.defaultPath).toBe(`caf${E9} - vocals.wav`);
    expect(native.calls("export_stem").map((call) => call.args)).toEqual([{ src: STEMS[1].path, dest }]);
  });

  it("go back unchanged to export_all, and the notice shows the folder readably", async () => {
    const dir = `/home/u/St${E9}ms`;
    await startPage((n) => {
      n.answer("framework:open_dialog", dir);
      n.answer("export_all", 2);
    });
    await doneJob();
    await click("Save all…");
    expect(native.calls("export_all").map((call) => call.args)).toEqual([
      { srcs: STEMS.map((stem) => stem.path), names: ["drums", "vocals"], dir, track: `caf${E9}` },
    ]);
    expect(text(".notice-text")).toBe("Saved 2 files to /home/u/St\uFFFDms");
  });
});

describe("the framework module", async () => {
  const framework = await vi.importActual("../src/framework.js");

  it.each([
    ["plain text", "/m/Song é ✓ \u{1F941}.wav", "/m/Song é ✓ \u{1F941}.wav"],
    ["one byte", `/m/caf${E9}.wav`, "/m/caf\uFFFD.wav"],
    ["the ends of the block", "\u{10FE80}a\u{10FEFF}", "\uFFFDa\uFFFD"],
    ["neighbours of the block", "\u{10FE7F}\u{10FF00}", "\u{10FE7F}\u{10FF00}"],
  ])("displayPath: %s", (_, path, shown) => {
    expect(framework.displayPath(path)).toBe(shown);
  });

  it("puts the UTF-8 of page text into the asset URL, as the asset server reads it", () => {
    window.__rezazConfig = { assetBase: "http://127.0.0.1:9/tok" };
    try {
      const url = framework.convertFileSrc(`/out/caf${E9} x.wav`);
      expect(url).toBe("http://127.0.0.1:9/tok/out/caf%F4%8F%BB%A9%20x.wav");
    } finally {
      delete window.__rezazConfig;
    }
  });
});
