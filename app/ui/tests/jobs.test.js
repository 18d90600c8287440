import { describe, expect, it, vi } from "vitest";
import { $, $$, buttonNamed, cards, click, drop, fire, native, settle, startPage, text } from "./page.js";

const STEMS = [
  { name: "drums", path: "/out/job-1/drums.wav" },
  { name: "vocals", path: "/out/job-1/vocals.wav" },
  { name: "instrumental", path: "/out/job-1/instrumental.wav" },
];

function result(id, fields) {
  return { id, ok: false, cancelled: false, rezaz: [], error: null, ...fields };
}

// The card takes its path from the answer of split_files, so any file name can be shown.
async function oneDoneJob(stems = STEMS, path = "/music/My Song.flac") {
  native.answer("split_files", [{ id: 1, path }]);
  await drop(["/dropped.flac"]);
  await fire("rezaz:start", { id: 1 });
  await fire("rezaz:result", result(1, { ok: true, rezaz: stems }));
}

describe("job cards", () => {
  it("adds one queued card per answered job, named after the file", async () => {
    await startPage();
    await drop(["/music/a.mp3", "C:\\Music\\b.wav"]);
    expect(cards()).toEqual([
      { name: "a.mp3", status: "queued", failed: false },
      { name: "b.wav", status: "queued", failed: false },
    ]);
    expect($(".job-name").title).toBe("/music/a.mp3");
    expect($(".dropzone")).toBeNull();
  });

  it.each([
    ["ok", result(1, { ok: true, rezaz: STEMS }), "done", false],
    ["cancelled", result(1, { cancelled: true }), "cancelled", false],
    ["an error", result(1, { error: "decoding failed: no audio stream" }), "failed", true],
    ["no error text", result(1, {}), "failed", true],
  ])("a result with %s ends the card", async (_, payload, status, failed) => {
    await startPage();
    await drop(["/a.mp3"]);
    await fire("rezaz:start", { id: 1 });
    await fire("rezaz:result", payload);
    expect(cards()).toEqual([{ name: "a.mp3", status, failed }]);
  });

  it("shows failed twice when the result carries no error", async () => {
    await startPage();
    await drop(["/a.mp3"]);
    await fire("rezaz:result", result(1, {}));
    expect(text(".job-status")).toBe("failed");
    expect(text(".job-error")).toBe("failed");
  });

  it("shows the job's own error text", async () => {
    await startPage();
    await drop(["/a.mp3"]);
    await fire("rezaz:result", result(1, { error: "engine not loaded: NO_MODEL" }));
    expect(text(".job-error")).toBe("engine not loaded: NO_MODEL");
    expect($(".job.failed")).not.toBeNull();
  });

  it.each([
    [0, 0, "separating 0%", 1],
    [1, 3, "separating 33%", 3],
    [2, 3, "separating 67%", 3],
    [5, 5, "separating 100%", 5],
  ])("progress %i of %i shows %s", async (done, total, label, max) => {
    await startPage();
    await drop(["/a.mp3"]);
    await fire("rezaz:start", { id: 1 });
    await fire("rezaz:progress", { id: 1, done, total });
    expect(text(".job-status")).toBe(label);
    expect($(".job-progress").max).toBe(max);
    expect($(".job-progress").value).toBe(done);
  });

  it("keeps the counts of progress that comes while queued, but shows no bar", async () => {
    await startPage();
    await drop(["/a.mp3"]);
    await fire("rezaz:progress", { id: 1, done: 2, total: 4 });
    expect(text(".job-status")).toBe("queued");
    expect($(".job-progress")).toBeNull();
    await fire("rezaz:start", { id: 1 });
    expect(text(".job-status")).toBe("separating 50%");
  });

  it("ignores events for a job that has no card yet", async () => {
    await startPage((n) => n.hold("split_files"));
    await drop(["/a.mp3"]);
    await fire("rezaz:start", { id: 1 });
    await fire("rezaz:result", result(1, { ok: true, rezaz: STEMS }));
    native.resolve("split_files", [{ id: 1, path: "/a.mp3" }]);
    await settle();
    expect(cards()).toEqual([{ name: "a.mp3", status: "queued", failed: false }]);
  });

  it("never moves a finished card back", async () => {
    await startPage();
    await drop(["/a.mp3"]);
    await fire("rezaz:result", result(1, { cancelled: true }));
    await fire("rezaz:start", { id: 1 });
    await fire("rezaz:result", result(1, { ok: true, rezaz: STEMS }));
    expect(cards()[0].status).toBe("cancelled");
  });

  it("shows the error of split_files in the notice and adds no card", async () => {
    await startPage((n) => n.fail("split_files", "separation worker is not running"));
    await drop(["/a.mp3"]);
    expect(text(".notice-text")).toBe("separation worker is not running");
    expect($$(".job")).toHaveLength(0);
  });

  it("cancels a working card by its id", async () => {
    await startPage();
    await drop(["/a.mp3", "/b.mp3"]);
    await fire("rezaz:start", { id: 2 });
    expect($$(".job")[0].querySelector("button")).toBeNull();
    await click(buttonNamed("Cancel", $$(".job")[1]));
    expect(native.calls("cancel_job").map((call) => call.args)).toEqual([{ id: 2 }]);
  });

  it("clears the finished cards only", async () => {
    await startPage();
    await drop(["/1.mp3", "/2.mp3", "/3.mp3", "/4.mp3", "/5.mp3"]);
    await fire("rezaz:result", result(1, { ok: true, rezaz: STEMS }));
    await fire("rezaz:result", result(2, { cancelled: true }));
    await fire("rezaz:result", result(3, { error: "x" }));
    await fire("rezaz:start", { id: 4 });
    await click("Clear finished");
    expect(cards().map((card) => [card.name, card.status])).toEqual([
      ["4.mp3", "separating 0%"],
      ["5.mp3", "queued"],
    ]);
  });

  it("shows the drop zone again once every card is cleared", async () => {
    await startPage();
    await drop(["/1.mp3"]);
    await fire("rezaz:result", result(1, { cancelled: true }));
    await click("Clear finished");
    expect($(".dropzone")).not.toBeNull();
  });
});

describe("stems", () => {
  it("lists the stems with their signs, players and save buttons", async () => {
    await startPage();
    await oneDoneJob([...STEMS, { name: "kazoo", path: "/out/job-1/kazoo.wav" }]);
    const rows = $$(".stem-row");
    expect(rows.map((row) => row.querySelector(".stem-name").textContent)).toEqual([
      "\u{1F941} drums",
      "\u{1F3A4} vocals",
      "\u{1F3BC} instrumental",
      "• kazoo",
    ]);
    const player = rows[0].querySelector("audio");
    expect(player.getAttribute("src")).toBe("http://127.0.0.1:1/token/out/job-1/drums.wav");
    expect(player.getAttribute("preload")).toBe("none");
    expect(player.hasAttribute("controls")).toBe(true);
    expect(buttonNamed("Save…", rows[0])).not.toBeNull();
  });

  it.each([
    ["bass", "\u{1F3B8}"],
    ["other", "\u{1F3B9}"],
    ["guitar", "\u{1F3B8}"],
    ["piano", "\u{1F3B9}"],
    ["toString", "•"],
  ])("%s has the sign %s", async (name, sign) => {
    await startPage();
    await oneDoneJob([{ name, path: `/out/job-1/${name}.wav` }]);
    expect(text(".stem-name")).toBe(`${sign} ${name}`);
  });

  it("plays one stem at a time", async () => {
    await startPage();
    await oneDoneJob();
    const players = $$("audio");
    const paused = players.map((player) => vi.spyOn(player, "pause").mockImplementation(() => {}));
    players[1].dispatchEvent(new Event("play"));
    expect(paused.map((spy) => spy.mock.calls.length)).toEqual([1, 0, 1]);
  });

  it("offers Save all… only for a done card with stems", async () => {
    await startPage();
    await oneDoneJob([]);
    expect(buttonNamed("Save all…")).toBeNull();
    native.answer("split_files", [{ id: 2, path: "/b.mp3" }]);
    await drop(["/b.mp3"]);
    await fire("rezaz:result", result(2, { ok: true, rezaz: STEMS }));
    expect(buttonNamed("Save all…", $$(".job")[1])).not.toBeNull();
  });

  it("saves one stem under the proposed track name", async () => {
    await startPage((n) => n.answer("framework:save_dialog", "/home/u/keep.wav"));
    await oneDoneJob();
    await click(buttonNamed("Save…", $$(".stem-row")[1]));
    expect(native.calls("framework:save_dialog")[0].args.options).toEqual({
      defaultPath: "My Song - vocals.wav",
      filters: [{ name: "WAV audio", extensions: ["wav"] }],
    });
    expect(native.calls("export_stem").map((call) => call.args)).toEqual([
      { src: "/out/job-1/vocals.wav", dest: "/home/u/keep.wav" },
    ]);
  });

  it("exports nothing when the save dialog is cancelled, and shows no export failure", async () => {
    await startPage((n) => n.answer("framework:save_dialog", null));
    await oneDoneJob();
    await click(buttonNamed("Save…", $$(".stem-row")[0]));
    expect(native.calls("export_stem")).toHaveLength(0);

    native.answer("framework:save_dialog", "/x.wav");
    native.fail("export_stem", "could not write /x.wav: Permission denied (os error 13)");
    await click(buttonNamed("Save…", $$(".stem-row")[0]));
    expect($(".notice")).toBeNull();
  });

  it("saves all stems into the chosen folder and says how many", async () => {
    await startPage((n) => {
      n.answer("framework:open_dialog", "/home/u/Stems");
      n.answer("export_all", 3);
    });
    await oneDoneJob();
    await click("Save all…");
    expect(native.calls("framework:open_dialog")[0].args.options).toEqual({ directory: true, multiple: false });
    expect(native.calls("export_all").map((call) => call.args)).toEqual([
      {
        srcs: STEMS.map((stem) => stem.path),
        names: ["drums", "vocals", "instrumental"],
        dir: "/home/u/Stems",
        track: "My Song",
      },
    ]);
    expect(text(".notice-text")).toBe("Saved 3 files to /home/u/Stems");
  });

  it("shows the error of export_all in the notice", async () => {
    await startPage((n) => {
      n.answer("framework:open_dialog", ["/d"]);
      n.fail("export_all", "could not write /d/My Song - drums.wav: No space left on device (os error 28)");
    });
    await oneDoneJob();
    await click("Save all…");
    expect(text(".notice-text")).toBe("could not write /d/My Song - drums.wav: No space left on device (os error 28)");
  });

  it.each([
    ["cancelled", null],
    ["two folders", ["/a", "/b"]],
  ])("saves nothing when the folder dialog is %s", async (_, answer) => {
    await startPage((n) => n.answer("framework:open_dialog", answer));
    await oneDoneJob();
    await click("Save all…");
    expect(native.calls("export_all")).toHaveLength(0);
  });

  it.each([
    ["Song.flac", "Song"],
    ["archive.tar.gz", "archive.tar"],
    ["trailing.", "trailing."],
    ["noext", "noext"],
  ])("the track name of %s is %s", async (file, track) => {
    await startPage((n) => n.answer("framework:open_dialog", "/d"));
    await oneDoneJob(STEMS, `/music/${file}`);
    await click("Save all…");
    expect(native.calls("export_all")[0].args.track).toBe(track);
  });
});
